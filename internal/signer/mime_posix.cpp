#include "signer/mime_system.h"

namespace sealwick::signer {

void forEachSystemType(const std::function<void(std::string_view, std::string_view)>&) {}

}  // namespace sealwick::signer
