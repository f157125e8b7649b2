#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_folder.h"

namespace korvelin {
namespace {

TEST(SharedLibraryTest, FindsTheFunctionsOfALoadedLibrary) {
  SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.Load("libm.so.6", &error)) << error;
  EXPECT_TRUE(library.loaded());
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(library.Find("cos", &cosine));
  EXPECT_EQ(cosine(0.0), 1.0);
  void (*missing)() = reinterpret_cast<void (*)()>(&error);
  EXPECT_FALSE(library.Find("korvelin_no_such_function", &missing));
  EXPECT_EQ(missing, nullptr);
}

TEST(SharedLibraryTest, WhatCannotBeLoadedSaysWhyAndLeavesNothingLoaded) {
  TestFolder folder;
  WriteFileBytes(folder.File("text.so"), "not a library\n");
  const std::string cases[] = {
      "libkorvelin-no-such-library.so.0",
      folder.File("missing.so"),
      folder.File("text.so"),
      folder.path(),
  };
  for (const std::string& file : cases) {
    SharedLibrary library;
    std::string error;
    // A library held before is let go by a failed load.
    ASSERT_TRUE(library.Load("libm.so.6", &error)) << error;
    EXPECT_FALSE(library.Load(file, &error)) << file;
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(library.loaded()) << file;
    double (*cosine)(double) = nullptr;
    EXPECT_FALSE(library.Find("cos", &cosine)) << file;
  }
}

}  // namespace
}  // namespace korvelin
