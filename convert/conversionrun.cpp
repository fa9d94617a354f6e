#include "convert/conversionrun.h"

#include "convert/modprocess.h"
#include "convert/pathutils.h"

#include <algorithm>

QString OutputPathFor(const QString& input, bool toChosenFolder, const QString& chosenFolder) {
    const QString stem = Main::StripExtension(Main::FileNameOf(input));
    const QString folder = toChosenFolder ? chosenFolder : Main::FolderOf(input);
    return Main::CollapseBackslashes(folder + QLatin1Char('/') + stem + QStringLiteral(".jpg"));
}

QString ConversionFailureReason(const modProcess::ProcessResult& result, const QString& input) {
    // The converter says what went wrong in one line: "ostrevine-convert: <input>: <reason>".
    const QString said = QString::fromUtf8(result.standardError).trimmed();
    const QString lastLine = said.section(QLatin1Char('\n'), -1).trimmed();
    const QString prefix = QStringLiteral("ostrevine-convert: ") + input + QStringLiteral(": ");
    if (lastLine.startsWith(prefix)) {
        return lastLine.mid(prefix.size());
    }
    if (!result.started) {
        return QStringLiteral("the converter could not be started");
    }
    if (result.crashed) {
        return QStringLiteral("the converter stopped unexpectedly");
    }
    if (!lastLine.isEmpty()) {
        return lastLine;
    }
    return QStringLiteral("the converter failed (exit code %1)").arg(result.exitCode);
}

QString ClosingMessage(int attempted, const QList<NotConverted>& notConverted) {
    QString message = QStringLiteral("Done.");
    if (notConverted.isEmpty()) {
        return message;
    }
    message += QStringLiteral("\n\n%1 of %2 files were not converted:")
                   .arg(notConverted.size())
                   .arg(attempted);
    const qsizetype shown = std::min<qsizetype>(notConverted.size(), kClosingMessageLines);
    for (qsizetype i = 0; i < shown; ++i) {
        message += QLatin1Char('\n') + notConverted[i].input + QStringLiteral(": ") +
                   notConverted[i].reason;
    }
    if (notConverted.size() > shown) {
        message += QStringLiteral("\n... and %1 more").arg(notConverted.size() - shown);
    }
    return message;
}
