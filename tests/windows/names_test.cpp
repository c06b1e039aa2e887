// SPDX-License-Identifier: Apache-2.0
// Bundle names that Windows reads as more than a file name in the folder
// (a drive, a stream, a device, a name it shortens) are not plain there.
// Windows-only: built in the Windows test build alone, run under wine.
#include <gtest/gtest.h>

#include "decryptor/bundle.h"

namespace sealwick::decryptor {
namespace {

TEST(WindowsNames, WhatWindowsReadsMoreInIsNotPlain) {
  for (const char* name : {"C:x",         "D:x",      "c:",         "a:b",  "report.txt:secret",
                           "x.",          "x ",       "x. .",       "CON",  "con",
                           "nul.txt",     "NUL .txt", "aux.tar.gz", "COM1", "lpt9.log",
                           "COM\xc2\xb9", "CONIN$",   "a?b",        "a*b",  "a<b",
                           "a>b",         "a|b",      "a\"b"})
    EXPECT_FALSE(PlainName(name)) << name;
  for (const char* name : {"report.txt", "console.txt", "COM", "COM10", "nulls.txt", "a b.txt",
                           "r\xc3\xa9sum\xc3\xa9.pdf"})
    EXPECT_TRUE(PlainName(name)) << name;
}

}  // namespace
}  // namespace sealwick::decryptor
