// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/runfixture.h"

Main::ToolLoader ScriptAsConverter(const QByteArray& script) {
    return [script](int id) {
        return id == Main::kConverterResource ? QByteArray("#!/bin/sh\n") + script
                                              : Main::LoadToolResource(id);
    };
}
