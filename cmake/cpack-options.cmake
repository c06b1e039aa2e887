# SPDX-License-Identifier: Apache-2.0
# Read by cpack at packaging time. The DEB generator dates every member by
# SOURCE_DATE_EPOCH from cpack's own environment, so the date the build
# configured is put there.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SEALWICK_SOURCE_DATE_EPOCH}")
# Without -B (cpack then names the build itself) the package goes to
# package/ of the build, as it always has.
if(NOT CPACK_PACKAGE_DIRECTORY OR CPACK_PACKAGE_DIRECTORY STREQUAL CPACK_SEALWICK_BINARY_DIR)
  set(CPACK_PACKAGE_DIRECTORY "${CPACK_SEALWICK_BINARY_DIR}/package")
endif()
