/*
 * Reads a golden file into an ordered list of cases and a map keyed by "<case> <array>". Tests
 * call load first, then addCaseRows in a _data() function. They fetch arrays with has and values
 * and compare them with the static mismatch.
 */
#include "GoldenTable.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cmath>

bool GoldenTable::load(const QString& fileName)
{
    const QString path = QStringLiteral(CORVEN_TEST_SOURCE_DIR "/DSP/golden/") + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = path + ": " + file.errorString();
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Skipped lines are counted too, so error messages give the file's own line numbers.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Fields are split on single spaces: a double space yields an empty field, which is
        // reported as a bad value.
        const QList<QByteArray> fields = line.split(' ');
        // A line with a case and an array but no values stores an empty array.
        if (fields.size() < 2) {
            m_error = QString("%1:%2: no array name").arg(path).arg(lineNumber);
            return false;
        }
        std::vector<double> values;
        values.reserve(size_t(fields.size() - 2));
        for (int i = 2; i < fields.size(); ++i) {
            const QByteArray& field = fields[i];
            bool ok = false;
            values.push_back(field.toDouble(&ok)); // C locale, correctly rounded
            if (!ok) {
                m_error = QString("%1:%2: bad value '%3'").arg(path).arg(lineNumber).arg(QString(field));
                return false;
            }
        }
        const QString caseName = QString::fromUtf8(fields[0]);
        // Each case is listed once, at its first appearance. A repeated "<case> <array>" pair
        // replaces the earlier values.
        if (!m_cases.contains(caseName))
            m_cases.append(caseName);
        m_arrays.insert(caseName + ' ' + QString::fromUtf8(fields[1]), values);
    }
    return true;
}

void GoldenTable::addCaseRows() const
{
    QTest::addColumn<QString>("name");
    for (const QString& name : m_cases)
        QTest::newRow(qPrintable(name)) << name;
}

bool GoldenTable::has(const QString& caseName, const QString& array) const
{
    return m_arrays.contains(caseName + ' ' + array);
}

std::vector<double> GoldenTable::values(const QString& caseName, const QString& array) const
{
    // An unknown pair gives an empty vector.
    return m_arrays.value(caseName + ' ' + array);
}

QString GoldenTable::mismatch(const std::vector<double>& actual, const std::vector<double>& expected,
                              double tolerance)
{
    if (actual.size() != expected.size())
        return QString("%1 values instead of %2").arg(actual.size()).arg(expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        const double a = actual[i];
        const double e = expected[i];
        // The tolerance is relative above magnitude 1 and absolute below it. With tolerance 1e-9,
        // e = 1000 allows 1e-6 and e = 0.5 allows 1e-9. Equal infinities pass through a == e,
        // since inf - inf is NaN and fails the comparison.
        const bool same = std::isnan(e) ? std::isnan(a)
                                        : (a == e || std::fabs(a - e) <= tolerance * std::max(1.0, std::fabs(e)));
        if (!same)
            return QString("element %1: %2 instead of %3").arg(i).arg(a, 0, 'g', 17).arg(e, 0, 'g', 17);
    }
    return QString();
}
