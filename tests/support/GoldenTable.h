#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

// Golden values of the kernel tests, written by tests/DSP/golden/generate_kernel_goldens.py:
// one line per array, "<case> <array> <values...>", values as decimal numbers or nan, inf
// and -inf; lines starting with '#' are comments.
class GoldenTable
{
public:
    // Reads tests/DSP/golden/<fileName>; false (with error() set) when the file is missing or
    // a value does not parse.
    bool load(const QString& fileName);
    QString error() const { return m_error; }

    // The cases in file order.
    QStringList cases() const { return m_cases; }
    // Inside a _data() function: a QString column "name" and one row per case.
    void addCaseRows() const;
    bool has(const QString& caseName, const QString& array) const;
    std::vector<double> values(const QString& caseName, const QString& array) const;

    // Empty when actual matches expected element by element: NaN only against NaN, every other
    // value within tolerance x max(1, |expected|); otherwise the first mismatch described.
    static QString mismatch(const std::vector<double>& actual, const std::vector<double>& expected,
                            double tolerance);

private:
    QStringList m_cases;
    QMap<QString, std::vector<double>> m_arrays; // "<case> <array>"
    QString m_error;
};
