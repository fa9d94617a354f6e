# SPDX-License-Identifier: AGPL-3.0-or-later
# Empties a test's scratch folder and makes its settings and TEMP folders.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/config" "${SCRATCH}/temp")
