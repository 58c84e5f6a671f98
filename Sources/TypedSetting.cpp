/*
 * Reads a setting as text, then parses it as a bool, int or double. An absent key returns the
 * caller's whenAbsent. Text that fails to parse, or a number outside the key's range, returns the
 * registered default from numberOrSwitchDefault, or the caller's type fallback when the key has
 * none. warnOnce reports each key and text pair only once for the life of the process.
 */
#include "TypedSetting.h"

#include "DefaultSettings.h"
#include "Helper.h"
#include "Log/LoggingHelper.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {
struct Stored
{
    bool present = false;
    QString text;
};

// An invalid QVariant means the key is absent.
Stored stored(const QString& key)
{
    const QVariant value = Helper::getInstance()->getSetting(key);
    if (!value.isValid())
        return {};
    // A comma in an INI value makes the facility read a list.
    if (value.userType() == QMetaType::QStringList)
        return {true, value.toStringList().join(QLatin1Char(','))};
    return {true, value.toString()};
}

// A key without a registered default gets a range spanning every double, so any finite number is
// accepted.
SettingDefault defaultOf(const QString& key, const QVariant& fallback)
{
    SettingDefault result;
    if (!numberOrSwitchDefault(key, &result))
        result = {fallback, {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}};
    return result;
}

// Settings are read again at every use; one line per key and value is enough.
void warnOnce(const QString& key, const QString& text, const QString& expected, const QVariant& fallback)
{
    static QMutex mutex;
    static QSet<QString> warned;
    {
        QMutexLocker locker(&mutex);
        // The newline keeps pairs apart, so key "a" with text "bc" differs from key "ab" with text
        // "c". The set is checked and filled under the mutex, so two threads cannot both warn
        // about one pair; the warning itself is written outside the lock.
        const QString entry = key + QLatin1Char('\n') + text;
        if (warned.contains(entry))
            return;
        warned.insert(entry);
    }
    LoggingHelper::warnOnConsole(QStringLiteral("Setting %1 = \"%2\" is not %3; its default %4 is used.")
                                     .arg(key, text, expected, fallback.toString()));
}

QString rangeText(const SettingRange& range)
{
    return QStringLiteral("from %1 to %2")
        .arg(QString::number(range.minimum, 'g', 15), QString::number(range.maximum, 'g', 15));
}
} // namespace

bool TypedSetting::readBool(const QString& key, bool whenAbsent)
{
    const SettingDefault fallback = defaultOf(key, false);
    const Stored value = stored(key);
    if (!value.present)
        return whenAbsent;
    // Only these exact lowercase words are accepted; "True", "1" or "yes" give the default and a
    // warning.
    if (value.text == QLatin1String("true"))
        return true;
    if (value.text == QLatin1String("false"))
        return false;
    warnOnce(key, value.text, QStringLiteral("true or false"), fallback.value);
    return fallback.value.toBool();
}

int TypedSetting::readInt(const QString& key, int whenAbsent)
{
    const SettingDefault fallback = defaultOf(key, 0);
    const Stored value = stored(key);
    if (!value.present)
        return whenAbsent;
    bool ok = false;
    // Parsing is base 10 only, so "0x10" is refused and the default used.
    const int number = value.text.toInt(&ok, 10);
    if (ok && number >= fallback.range.minimum && number <= fallback.range.maximum)
        return number;
    warnOnce(key, value.text, QStringLiteral("a whole number ") + rangeText(fallback.range), fallback.value);
    return fallback.value.toInt();
}

double TypedSetting::readDouble(const QString& key, double whenAbsent)
{
    const SettingDefault fallback = defaultOf(key, 0.0);
    const Stored value = stored(key);
    if (!value.present)
        return whenAbsent;
    bool ok = false;
    const double number = value.text.toDouble(&ok);
    // isfinite refuses texts that parse to infinity or NaN, which would otherwise pass the widest
    // range.
    if (ok && std::isfinite(number) && number >= fallback.range.minimum && number <= fallback.range.maximum)
        return number;
    warnOnce(key, value.text, QStringLiteral("a number ") + rangeText(fallback.range), fallback.value);
    return fallback.value.toDouble();
}
