// The resolver every timestamp check of the signer uses. It is one
// process-wide function value so tests can put a stand-in in its place; the
// programs themselves never replace it.
#pragma once

#include "timestamp/timestamp.h"

namespace sealwick::signer {

// The current resolver (by default: ResolveDID without a local file or
// progress reporting). Safe to call from several threads at once.
timestamp::DIDResolver tsaResolver();

// Replaces the resolver as a whole; an empty function restores the default.
// Not to be called while files are being signed.
void setTSAResolver(timestamp::DIDResolver resolver);

// Everything before the first "#" of a verification method reference.
std::string tsaDID(std::string_view verificationMethod);

}  // namespace sealwick::signer
