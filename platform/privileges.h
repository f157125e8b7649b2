// The rights the process runs with: its capability sets and whether it was started set-user-id,
// set-group-id or with file capabilities.
//
// The window program refuses to run with any such right held by a user other than root: a
// toolkit process loads plugins chosen by the environment, so a right given to it would be handed
// to every local user. korvelin-trace loads no plugins and may hold cap_net_raw (for the raw
// socket fallback), but nothing more.
//
// Threading: call at the start of main, before any other thread exists.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace korvelin {

struct ProcessPrivileges {
  uint64_t permitted = 0;    // capability bits (1 << CAP_...) of the permitted set
  uint64_t effective = 0;    // and of the effective set
  bool secure_exec = false;  // the kernel marked the start as secure (AT_SECURE): set-user-id,
                             // set-group-id or file capabilities
  bool ids_differ = false;   // the real and effective user or group ids differ
  uid_t real_uid = 0;
};

// The calling process's privileges. When the capability sets cannot be read (capget refused,
// as in some sandboxes) they are left 0 and false is returned with `error` set; the other fields
// are filled either way.
bool ReadProcessPrivileges(ProcessPrivileges* out, std::string* error);

// True when the window must not start: a real user other than root holds a capability in the
// permitted or effective set, or the program was started set-user-id, set-group-id or with file
// capabilities.
bool WindowMustRefuse(const ProcessPrivileges& privileges);

// The error the window prints before exiting with code 1. `program` is the program's path (for
// the command that removes its rights).
std::string WindowRefusalMessage(const std::string& program);

// The window's start-up check: reads the privileges and, when WindowMustRefuse, writes
// WindowRefusalMessage to standard error and returns false. Qt-free, so it can run before the
// toolkit is created.
bool WindowPrivilegesAllowStart();

// korvelin-trace's start: every capability other than cap_net_raw is dropped from the permitted
// and effective sets, the inheritable and ambient sets are emptied and no_new_privs is set, so
// nothing the process might start could gain a right. The bounding set is lowered to cap_net_raw
// too where the kernel allows it, that is when the process holds cap_setpcap (root); a process
// given only cap_net_raw keeps the bounding set it was started with, which no_new_privs makes
// of no use. Returns false with `error` set when a set cannot be read or changed; the steps
// before the failing one have been made.
bool KeepOnlyNetRawCapability(std::string* error);

}  // namespace korvelin
