// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/errorreport.h"

QString ApplicationErrorText(const QString& description, const QString& procedureText, int step,
                             const QString& supportAddress) {
    QString text = description + QLatin1Char('\n') + procedureText + QStringLiteral("at line ") +
                   QString::number(step);
    if (!supportAddress.isEmpty()) {
        text += QStringLiteral("\n\nPlease email screenshot of this message to ") + supportAddress;
    }
    return text;
}

void ShowApplicationError(Dialogs& dialogs, QWidget* owner, const QString& description,
                          const QString& procedureText, int step) {
    // The text gets the build's kSupportAddress as its default.
    dialogs.message(owner, ApplicationErrorText(description, procedureText, step),
                    QLatin1String(kApplicationErrorCaption), MessageIcon::Warning);
}

QString ProcedureText(const QString& module, const QString& procedure, const QString& project) {
    return QStringLiteral("in ") + project + QLatin1Char('.') + module + QLatin1Char('.') +
           procedure + QLatin1Char(' ');
}

void StepReport::report(const QString& description) const {
    // A Silent report has no dialogs, so a failing statement leaves no trace and the caller's next
    // statement runs.
    if (m_dialogs == nullptr) {
        return;
    }
    ShowApplicationError(*m_dialogs, m_owner, description, m_procedureText, m_step);
}
