#include <QtTest>
class tst_ConverterProgram : public QObject {
    Q_OBJECT
};
QTEST_GUILESS_MAIN(tst_ConverterProgram)
#include "tst_converterprogram.moc"
