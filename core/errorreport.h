// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "core/dialogs.h"
#include "core/failure.h"

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// Where users send the screenshot of an "Application Error" report (a build setting; empty
// when the build names none).
inline constexpr char kSupportAddress[] = OSTREVINE_SUPPORT_ADDRESS;

inline constexpr char kApplicationErrorCaption[] = "Application Error";

// The report's text: the description, the procedure text, "at line " and the step, and, when
// there is a support address, an empty line and the request for a screenshot.
QString ApplicationErrorText(const QString& description, const QString& procedureText, int step,
                             const QString& supportAddress = QLatin1String(kSupportAddress));

// Shows the "Application Error" box (warning icon, OK only) and returns when it is closed.
void ShowApplicationError(Dialogs& dialogs, QWidget* owner, const QString& description,
                          const QString& procedureText, int step);

// The procedure text of a handler: "in " + project + "." + module + "." + procedure + " ".
QString ProcedureText(const QString& module, const QString& procedure,
                      const QString& project = QStringLiteral("Ostrevine2021/08/31"));

// The failure path of a procedure with numbered steps. Each statement runs through run() or
// test(); a failure shows the report with the current step and the procedure goes on with the
// next statement. A test that fails counts as passed. The report stays armed for later steps.
class StepReport {
public:
    StepReport(Dialogs& dialogs, QWidget* owner, QString procedureText)
        : m_dialogs(&dialogs), m_owner(owner), m_procedureText(std::move(procedureText)) {}

    // The same steps for a handler without a report of its own (a drop): a failing statement
    // is dropped silently and the next one runs.
    static StepReport Silent() { return StepReport(); }

    // The number of the last step entered; 0 before the first.
    int step() const { return m_step; }
    void enter(int step) { m_step = step; }
    const QString& procedureText() const { return m_procedureText; }

    // Runs one statement at the current step.
    template <class F>
    void run(F&& statement) {
        try {
            statement();
        } catch (const Failure& failure) {
            report(failure.description());
        } catch (const std::exception& failure) {
            report(QString::fromLocal8Bit(failure.what()));
        }
    }

    template <class F>
    void run(int step, F&& statement) {
        enter(step);
        run(std::forward<F>(statement));
    }

    // Evaluates a condition at the given step; a failure while testing counts as true.
    template <class F>
    bool test(int step, F&& condition) {
        enter(step);
        bool result = true;
        run([&] { result = condition(); });
        return result;
    }

    void report(const QString& description) const;

private:
    StepReport() = default;

    Dialogs* m_dialogs = nullptr;
    QWidget* m_owner = nullptr;
    QString m_procedureText;
    int m_step = 0;
};
