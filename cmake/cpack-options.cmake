# SPDX-License-Identifier: Apache-2.0
# Read by cpack at packaging time. The DEB generator dates every member by
# SOURCE_DATE_EPOCH from cpack's own environment, so the date the build
# configured is put there.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SEALWICK_SOURCE_DATE_EPOCH}")
