#pragma once

#include "convert/progresssink.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>

#include <sys/stat.h>

// The tests' stand-in child process, built beside the test programs.
inline QString testChildPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ostrevine_testchild");
}

inline QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file with exactly this mode (fails the test when it cannot).
inline void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A bar that records every text and value it is given.
class RecordingBar : public ProgressSink {
public:
    QStringList texts;
    QList<double> values;
    // Called after each new text, with the text.
    std::function<void(const QString&)> onText;

    QString text() const override { return m_text; }
    void setText(const QString& text) override {
        m_text = text;
        texts << text;
        if (onText) {
            onText(text);
        }
    }
    double value() const override { return m_value; }
    void setValue(double percent) override {
        m_value = percent;
        values << percent;
    }

private:
    QString m_text;
    double m_value = 0.0;
};
