// SPDX-License-Identifier: Apache-2.0
// The suite's version, in one place for every program. The signer and the
// encryptor keep the version texts their formats were published with.
#pragma once

namespace sealwick::version {

// The suite: sealwick-verify, sealwick-decrypt and the tools.
inline constexpr const char* kSuite = "1.2.0";
inline constexpr const char* kSignDir = "1.0.2";
inline constexpr const char* kEncrypt = "1.2.0";

}  // namespace sealwick::version
