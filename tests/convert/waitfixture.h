#pragma once

#include "convert/progresssink.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The tests' stand-in child process, built beside the test programs.
inline QString testChildPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ostrevine_testchild");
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
