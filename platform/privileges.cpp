#include "platform/privileges.h"

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/last_error.h"

namespace korvelin {
namespace {

// The capability sets as two 32-bit halves each (version 3 of the kernel interface).
struct CapabilitySets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool GetCapabilities(CapabilitySets* sets, std::string* error) {
  if (syscall(SYS_capget, &sets->header, sets->data) != 0) {
    *error = std::string("cannot read the capability sets: ") + SystemErrorText(errno);
    return false;
  }
  return true;
}

uint64_t Join(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

constexpr uint64_t kNetRawBit = uint64_t{1} << CAP_NET_RAW;
constexpr uint64_t kSetPcapBit = uint64_t{1} << CAP_SETPCAP;

std::string ProgramPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "korvelin";
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

bool ReadProcessPrivileges(ProcessPrivileges* out, std::string* error) {
  *out = ProcessPrivileges();
  out->real_uid = getuid();
  out->secure_exec = getauxval(AT_SECURE) != 0;
  out->ids_differ = getuid() != geteuid() || getgid() != getegid();
  CapabilitySets sets;
  if (!GetCapabilities(&sets, error)) return false;
  out->permitted = Join(sets.data[0].permitted, sets.data[1].permitted);
  out->effective = Join(sets.data[0].effective, sets.data[1].effective);
  return true;
}

bool WindowMustRefuse(const ProcessPrivileges& privileges) {
  if (privileges.real_uid == 0) return false;  // root's own rights are not handed to anyone
  return privileges.permitted != 0 || privileges.effective != 0 || privileges.secure_exec ||
         privileges.ids_differ;
}

std::string WindowRefusalMessage(const std::string& program) {
  return "korvelin: refusing to run with elevated privileges (capabilities, set-user-id or "
         "set-group-id): the window loads toolkit plugins chosen by the environment, so any local "
         "user could run code with those privileges.\n"
         "korvelin: remove them (setcap -r " +
         program + "; chmod u-s,g-s " + program +
         ") and allow unprivileged ping sockets instead, for example:\n"
         "  sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
         "korvelin: only korvelin-trace may be given cap_net_raw.\n";
}

bool WindowPrivilegesAllowStart() {
  ProcessPrivileges privileges;
  std::string error;
  // Unreadable sets count as empty; the secure start and id checks still apply.
  ReadProcessPrivileges(&privileges, &error);
  if (!WindowMustRefuse(privileges)) return true;
  std::string message = WindowRefusalMessage(ProgramPath());
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
  return false;
}

bool KeepOnlyNetRawCapability(std::string* error) {
  CapabilitySets sets;
  if (!GetCapabilities(&sets, error)) return false;
  const uint32_t keep[_LINUX_CAPABILITY_U32S_3] = {static_cast<uint32_t>(kNetRawBit),
                                                   static_cast<uint32_t>(kNetRawBit >> 32)};
  const uint64_t permitted = Join(sets.data[0].permitted, sets.data[1].permitted);

  // The bounding set limits what any later program could gain; only a process holding
  // CAP_SETPCAP may lower it (root, for instance), which is then done first, while it still can.
  if (permitted & kSetPcapBit) {
    sets.data[CAP_TO_INDEX(CAP_SETPCAP)].effective |= CAP_TO_MASK(CAP_SETPCAP);
    sets.header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &sets.header, sets.data) != 0) {
      *error = std::string("cannot raise cap_setpcap: ") + SystemErrorText(errno);
      return false;
    }
    // Dropping a right the set does not hold succeeds; the first number beyond the kernel's last
    // right is refused with EINVAL and ends the loop.
    for (int cap = 0;; ++cap) {
      if (cap == CAP_NET_RAW) continue;
      if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
      if (errno == EINVAL && prctl(PR_CAPBSET_READ, cap, 0, 0, 0) < 0) break;
      *error = std::string("cannot drop the bounding set: ") + SystemErrorText(errno);
      return false;
    }
  }

  // Permitted and effective keep cap_net_raw at most; nothing is inheritable.
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    sets.data[i].permitted &= keep[i];
    sets.data[i].effective &= keep[i];
    sets.data[i].inheritable = 0;
  }
  sets.header = {_LINUX_CAPABILITY_VERSION_3, 0};
  if (syscall(SYS_capset, &sets.header, sets.data) != 0) {
    *error = std::string("cannot drop capabilities: ") + SystemErrorText(errno);
    return false;
  }
  // Ambient capabilities would come back on an exec; none are wanted. Kernels without the ambient
  // set refuse the call, which then has nothing to clear.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // Nothing this program starts may gain a right, whatever its file says.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *error = std::string("cannot set no_new_privs: ") + SystemErrorText(errno);
    return false;
  }
  return true;
}

}  // namespace korvelin
