/*
 * Compares strings so that digit runs count by numeric value. Whitespace before each compared
 * character is skipped, and zeros in front of a number are ignored. compareDigitRuns decides
 * numbers by length, then by the first differing digit, while other characters go through a
 * locale-aware comparison. When no position decides, an ordinary comparison breaks the tie.
 */
#include "QNaturalSort.h"

namespace {
// Reading at or past the end yields the null character.
QChar charAt(const QString& s, int pos)
{
    return pos < s.size() ? s.at(pos) : QChar(QChar::Null);
}

// Compares two digit runs that start after their leading zeros: -1, 1, or 0 when equal.
int compareDigitRuns(const QString& s1, int a, const QString& s2, int b)
{
    int difference = 0;
    for (;; ++a, ++b) {
        const QChar x = charAt(s1, a);
        const QChar y = charAt(s2, b);
        if (x.isNull() || !x.isDigit())
            return (!y.isNull() && y.isDigit()) ? -1 : difference;
        if (y.isNull() || !y.isDigit())
            return 1; // s1 has the longer number
        if (difference == 0 && x != y)
            difference = x < y ? -1 : 1;
    }
}
} // namespace

int QNaturalSort::naturalCompare(const QString& s1, const QString& s2, Qt::CaseSensitivity cs)
{
    int i = 0;
    int j = 0;
    // Reading one past the end yields the null character, so a finished string can still be
    // compared against a longer one. Strings equal in natural form, such as "a007" and "a7", fall
    // through to QString::compare.
    while (i <= s1.size() && j <= s2.size()) {
        QChar c1 = charAt(s1, i);
        while (c1.isSpace())
            c1 = charAt(s1, ++i);
        QChar c2 = charAt(s2, j);
        while (c2.isSpace())
            c2 = charAt(s2, ++j);

        if (c1.isDigit() && c2.isDigit()) {
            while (c1.digitValue() == 0)
                c1 = charAt(s1, ++i);
            while (c2.digitValue() == 0)
                c2 = charAt(s2, ++j);
            const int result = compareDigitRuns(s1, i, s2, j);
            if (result != 0)
                return result;
        }

        if (cs == Qt::CaseInsensitive) {
            if (!c1.isLower())
                c1 = c1.toLower();
            if (!c2.isLower())
                c2 = c2.toLower();
        }
        const int result = QString::localeAwareCompare(QString(c1), QString(c2));
        if (result < 0)
            return -1;
        if (result > 0)
            return 1;
        ++i;
        ++j;
    }
    return QString::compare(s1, s2, cs);
}
