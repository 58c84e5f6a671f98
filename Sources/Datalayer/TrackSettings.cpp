/*
 * Maps each numeric track id to the settings used to label, scale, range and split its samples. A
 * static table of rows sorted by id is searched by binary search, and a found row fills the scalar
 * fields of a TrackSettings that starts out with "unknown track" defaults. The row's column-set
 * tag then picks which VectorIndex columns are heap-allocated and appended. A lazily created
 * ColumnOwner deletes those columns unless takeVectorIndices hands them out first. VectorLength is
 * filled in last, from however many columns were appended.
 */
#include "Datalayer/TrackSettings.h"

#include "CorvenHelper.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

namespace {

// Bits OR'd into Row::flags. FixedLabel skips the runtime translation lookup, Unsigned clears
// TrackSettings::Signed, and EmitsUpdates sets doEmitUpdates, so a row with flags 0 gets a
// translated label, is signed and emits no updates. Each value is a distinct power of two, so a
// mix such as FixedLabel | Unsigned = 3 still tests apart bit by bit with &.
enum RowFlags : quint8 { FixedLabel = 1, Unsigned = 2, EmitsUpdates = 4 };

// Tag kept in each row that selects the case of the switch in TrackSettingsFromId that appends
// VectorIndex columns; NoColumns appends none. The switch has one case per enumerator and no
// default branch, so a new tag needs its own case, or rows carrying it end up with no columns at
// all.
enum ColumnSet : quint8 {
    NoColumns,
    AccColumns,
    GyrColumns,
    MagColumns,
    QuatColumns,
    DecaStatsColumns,
    DecaToaColumns,
    PositionColumns,
    NetworkStatsColumns,
    BedSensorColumns,
    PeloSummaryColumns,
    SplitAverageColumns,
    GonioColumns,
    DailyStatColumns,
    Stat60sColumns,
    ActivityClassColumns,
    PaeePerActivityColumns,
    HrVariabilityColumns,
    KitStatsColumns,
};

// Largest quint32 value, copied into sampleLookupTolerance for rows that set no limit of their
// own; the other rows carry 0, 50 or 3000 instead.
constexpr quint32 kNoLimit = 0xFFFFFFFF;

// One row of the table: every field of the record but the id's columns, which come from
// the column set. Labels without FixedLabel are translated in the context "QObject".
struct Row
{
    // Track::TrackIDs value stored as int and used as findRow's search key. Because lower_bound
    // assumes ascending ids, a row placed out of order can hide itself or its neighbours from the
    // search, and if an id appears twice only the first row is ever found.
    int id;
    // Latin-1 text. With FixedLabel it is shown as written; otherwise it is the source string
    // passed to QCoreApplication::translate, so it has to match, character for character, the
    // string that QT_TRANSLATE_NOOP marks under the same "QObject" context, or no translation is
    // found.
    const char* label;
    // Converted by text() into TrackSettings::Unit, replacing the constructor's "-" default even
    // when the row's unit is itself "-".
    const char* unit;
    // Only a null pointer keeps the default; an empty string is not null and does overwrite
    // VarName, as the DSP_SPLIT_BASED_AVERAGES row does.
    const char* varName; // nullptr: the default name
    // Copied into TrackSettings::Type; a track id with no row keeps whatever Type the class starts
    // with.
    TrackType type;
    // Any combination of RowFlags bits; 0 is the common case for translated, signed, non-emitting
    // tracks.
    quint8 flags;
    // Copied into ScaleFactor for the track as a whole. Vector columns take their own scale from
    // their ColumnRow or add call, so the two are set independently; the magnetometer vector rows
    // and kMagColumns both carry 0.15.
    double scale;
    // Copied into precisionScalar. It is a qint8 here, while a column's precision is a qint16.
    qint8 precision;
    // Lower plot bound, copied unchanged into TrackSettings::minY.
    double minY;
    // Upper plot bound, copied unchanged into TrackSettings::maxY.
    double maxY;
    // Copied into sampleLookupTolerance; kNoLimit marks rows with no limit.
    quint32 tolerance;
    // Which column list TrackSettingsFromId builds for this row.
    ColumnSet columns;
};

// Sorted by id. A Track::MAG_EARTH_ANGLE plot covers a full turn either way.
const Row kRows[] = {
    {Track::MPU9250_ACC_X_RAW, QT_TRANSLATE_NOOP("QObject", "Acc. X"), "g", "AccX", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MPU9250_ACC_Y_RAW, QT_TRANSLATE_NOOP("QObject", "Acc. Y"), "g", "AccY", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MPU9250_ACC_Z_RAW, QT_TRANSLATE_NOOP("QObject", "Acc. Z"), "g", "AccZ", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MPU9250_ACC_XYZ_RAW, QT_TRANSLATE_NOOP("QObject", "Acceleration"), "g", nullptr, Vector, 0, 1, -1, -16, 16, kNoLimit, AccColumns},
    {Track::MPU9250_GYR_X_RAW, QT_TRANSLATE_NOOP("QObject", "Gyr. X"), "deg/s", "GyrX", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MPU9250_GYR_Y_RAW, QT_TRANSLATE_NOOP("QObject", "Gyr. Y"), "deg/s", "GyrY", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MPU9250_GYR_Z_RAW, QT_TRANSLATE_NOOP("QObject", "Gyr. Z"), "deg/s", "GyrZ", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MPU9250_GYR_XYZ_RAW, QT_TRANSLATE_NOOP("QObject", "Rotation"), "deg/s", nullptr, Vector, 0, 1, -1, -2000, 2000, kNoLimit, GyrColumns},
    {Track::MPU9250_MAG_X_RAW, QT_TRANSLATE_NOOP("QObject", "Mag. X"), "uT", "MagX", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MPU9250_MAG_Y_RAW, QT_TRANSLATE_NOOP("QObject", "Mag. Y"), "uT", "MagY", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MPU9250_MAG_Z_RAW, QT_TRANSLATE_NOOP("QObject", "Mag. Z"), "uT", "MagZ", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MPU9250_MAG_XYZ_RAW, QT_TRANSLATE_NOOP("QObject", "Magnetic Field"), "uT", nullptr, Vector, 0, 0.15, -1, -4800, 4800, kNoLimit, MagColumns},
    {Track::MPU9250_FUS_Q_DMP, QT_TRANSLATE_NOOP("QObject", "Quat 6 Axis DMP"), "-", "Quat6DMP", Vector, 0, 1, -1, -17, 17, kNoLimit, QuatColumns},
    {Track::MPU9250_FUS_Q_FUS, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis MPL"), "-", "Quat9MPL", Vector, 0, 1, -1, -17, 17, kNoLimit, QuatColumns},
    {Track::MPU9250_ACC_X_MPL, QT_TRANSLATE_NOOP("QObject", "Acc. X MPL"), "g", "AccX", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MPU9250_ACC_Y_MPL, QT_TRANSLATE_NOOP("QObject", "Acc. Y MPL"), "g", "AccY", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MPU9250_ACC_Z_MPL, QT_TRANSLATE_NOOP("QObject", "Acc. Z MPL"), "g", "AccZ", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MPU9250_ACC_XYZ_MPL, QT_TRANSLATE_NOOP("QObject", "Acceleration MPL"), "g", nullptr, Vector, 0, 1, -1, -16, 16, kNoLimit, AccColumns},
    {Track::MPU9250_GYR_X_MPL, QT_TRANSLATE_NOOP("QObject", "Gyr. X MPL"), "deg/s", "GyrX", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MPU9250_GYR_Y_MPL, QT_TRANSLATE_NOOP("QObject", "Gyr. Y MPL"), "deg/s", "GyrY", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MPU9250_GYR_Z_MPL, QT_TRANSLATE_NOOP("QObject", "Gyr. Z MPL"), "deg/s", "GyrZ", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MPU9250_GYR_XYZ_MPL, QT_TRANSLATE_NOOP("QObject", "Rotation MPL"), "deg/s", nullptr, Vector, 0, 1, -1, -2000, 2000, kNoLimit, GyrColumns},
    {Track::MPU9250_MAG_X_MPL, QT_TRANSLATE_NOOP("QObject", "Mag. X MPL"), "uT", "MagX", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MPU9250_MAG_Y_MPL, QT_TRANSLATE_NOOP("QObject", "Mag. Y MPL"), "uT", "MagY", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MPU9250_MAG_Z_MPL, QT_TRANSLATE_NOOP("QObject", "Mag. Z MPL"), "uT", "MagZ", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MPU9250_MAG_XYZ_MPL, QT_TRANSLATE_NOOP("QObject", "Magnetic Field MPL"), "uT", nullptr, Vector, 0, 0.15, -1, -4800, 4800, kNoLimit, MagColumns},
    {Track::MPU9250_FUS_MAD, QT_TRANSLATE_NOOP("QObject", "Quat Mad 6 Axis MPU"), "-", "Quat6MPU_MAD", Vector, 0, 1, -1, -17, 17, kNoLimit, QuatColumns},
    {Track::MPU9250_FUS_MAH, QT_TRANSLATE_NOOP("QObject", "Quat Mah 6 Axis MPU"), "-", "Quat6MPU_MAH", Vector, 0, 1, -1, -17, 17, kNoLimit, QuatColumns},
    {Track::MS5637_PRESS, QT_TRANSLATE_NOOP("QObject", "Pressure"), "mbar", "pressure", Scalar, 0, 0.01, 0, 500, 1200, kNoLimit, NoColumns},
    {Track::MS5637_TEMP, QT_TRANSLATE_NOOP("QObject", "Temperature"), "celsius", "temperature", Scalar, 0, 0.01, -1, -20, 50, kNoLimit, NoColumns},
    {Track::MS5637_ASL, QT_TRANSLATE_NOOP("QObject", "Altitude"), "m asl", "altitude", Scalar, 0, 0.01, -1, 0, 4000, kNoLimit, NoColumns},
    {Track::MS5637_PRESS_MEDIAN, QT_TRANSLATE_NOOP("QObject", "Pressure Median"), "mbar", "pressure median", Scalar, 0, 0.01, 0, 500, 1200, kNoLimit, NoColumns},
    {Track::MS5637_PRESS_FILT, QT_TRANSLATE_NOOP("QObject", "Pressure Filt"), "mbar", "pressure", Scalar, 0, 0.01, 0, 500, 1200, kNoLimit, NoColumns},
    {Track::GPIO_BATT_VOLT, QT_TRANSLATE_NOOP("QObject", "Battery Voltage"), "mV", "battVoltage", Scalar, 0, 1, 0, 2000, 4300, kNoLimit, NoColumns},
    {Track::GPIO_CHARGE_STATE, QT_TRANSLATE_NOOP("QObject", "Charging State"), "isCharging", "chargeState", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::GPIO_CHARGE_CURRENT, QT_TRANSLATE_NOOP("QObject", "Battery Charge Current"), "mA", "chargeCurrent", Scalar, 0, 1, 0, 0, 150, kNoLimit, NoColumns},
    {Track::GPIO_ADC_CH3, QT_TRANSLATE_NOOP("QObject", "ADC Value Channel 3"), "value@3V3ref", "ADCvalueCH3", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::GPIO_ADC_CH4, QT_TRANSLATE_NOOP("QObject", "ADC Value Channel 4"), "value@3V3ref", "ADCvalueCH4", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::GPIO_FRQ_CH0, QT_TRANSLATE_NOOP("QObject", "Freq Chnl0"), "Hz", "Frq0", Scalar, 0, 1, 0, 0, 2000, kNoLimit, NoColumns},
    {Track::GPIO_FRQ_CH1, QT_TRANSLATE_NOOP("QObject", "Freq Chnl1"), "Samples", "Frq1", Scalar, 0, 1, 0, 0, 6000, kNoLimit, NoColumns},
    {Track::GPIO_FRQ_CH2, QT_TRANSLATE_NOOP("QObject", "Freq Chnl2"), "Samples", "Frq2", Scalar, 0, 1, 0, 0, 6000, kNoLimit, NoColumns},
    {Track::DW1000_RANGE, "DecaRange", "m", "Range", Scalar, FixedLabel, 1, -1, 0, 300, kNoLimit, NoColumns},
    {Track::DW1000_DECA_STATS, QT_TRANSLATE_NOOP("QObject", "UWB Stats"), "dBm", "DecaStats", Vector, 0, 1, -1, -17, 17, kNoLimit, DecaStatsColumns},
    {Track::DW1000_TOA, QT_TRANSLATE_NOOP("QObject", "Decawave TOA"), "Time Of Arrival", "DecaTOA", Vector, 0, 1, -1, -17, 17, kNoLimit, DecaToaColumns},
    {Track::DW1000_TDOA, "TDOA", "-", "TDOA", Scalar, FixedLabel, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DW1000_3DPOSITION, QT_TRANSLATE_NOOP("QObject", "Decawave Position"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_TOA_PAYLOAD, QT_TRANSLATE_NOOP("QObject", "Payload"), "Raw Payload", "DecaTOApayload", DecaBlob, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DW1000_NETWORK_STATS, QT_TRANSLATE_NOOP("QObject", "Decawave Network Stats"), "", "DecawaveNetworkStats", Vector, 0, 1, -1, -17, 17, kNoLimit, NetworkStatsColumns},
    {Track::DW1000_3DPOSITION_REF1, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 1"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_REF2, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 2"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_REF3, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 3"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_REF4, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 4"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_REF5, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 5"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_REF6, QT_TRANSLATE_NOOP("QObject", "Decawave Position Ref 6"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_REF1, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 1"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_REF2, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 2"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_REF3, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 3"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_REF4, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 4"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_REF5, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 5"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_REF6, QT_TRANSLATE_NOOP("QObject", "Decawave Position Median Ref 6"), "3D Position", "DecaPositionMedian", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_SPEED, QT_TRANSLATE_NOOP("QObject", "Speed Calculation Deca"), "m/s", "SpeedFromDecaPosition", Scalar, 0, 1, 4, 0, 10, kNoLimit, NoColumns},
    {Track::DW1000_SPRINTS, QT_TRANSLATE_NOOP("QObject", "Sprints Detection Deca"), "m/s", "SprintsDetection", Scalar, 0, 1, 4, 0, 10, kNoLimit, NoColumns},
    {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, QT_TRANSLATE_NOOP("QObject", "Decawave Position All references"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN, QT_TRANSLATE_NOOP("QObject", "Decawave Position smoothed median"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, QT_TRANSLATE_NOOP("QObject", "Decawave Position smoothed median average"), "3D Position", "DecaPosition", Vector, 0, 1, -1, -17, 17, kNoLimit, PositionColumns},
    {Track::BLE_HEARTRATE, "Heart Rate", "bpm", "HeartRate", Scalar, FixedLabel | Unsigned, 1, 0, 0, 300, kNoLimit, NoColumns},
    {Track::BLE_RR_INTERVAL, "RR Interval", "ms", "RRInterval", Scalar, FixedLabel | Unsigned, 1, 0, 200, 1500, kNoLimit, NoColumns},
    {Track::PELO_BED_SENSOR_TRACK_RAW, QT_TRANSLATE_NOOP("QObject", "Pelo BedSensor Raw"), "", "PeloBedSensor", Vector, 0, 1, -1, -17, 17, 0, BedSensorColumns},
    {Track::PELO_BED_SENSOR_TRACK, QT_TRANSLATE_NOOP("QObject", "Pelo BedSensor"), "", "PeloBedSensor", Vector, 0, 1, -1, -17, 17, 0, BedSensorColumns},
    {Track::PELO_POSITION, QT_TRANSLATE_NOOP("QObject", "Position, COM x"), "mm", "CenterOfMassX", Scalar, 0, 1, -1, -400, 400, 50, NoColumns},
    {Track::PELO_POSITION_MEAN, QT_TRANSLATE_NOOP("QObject", "Position Mean"), "-", "PositionMean", Scalar, 0, 1, -1, -400, 400, 50, NoColumns},
    {Track::PELO_POSITION_VARIANCE, QT_TRANSLATE_NOOP("QObject", "Position Variance"), "-", "PositionVariance", Scalar, 0, 1, -1, -1000, 1000, 50, NoColumns},
    {Track::PELO_TOTAL_FORCE, QT_TRANSLATE_NOOP("QObject", "Total Force"), "-", "TotalForce", Scalar, 0, 1, -1, -1000, 1000, 50, NoColumns},
    {Track::PELO_FORCE_MEAN, QT_TRANSLATE_NOOP("QObject", "Force Mean"), "-", "PositionMean", Scalar, 0, 1, -1, -400, 400, 50, NoColumns},
    {Track::PELO_FORCE_VARIANCE, QT_TRANSLATE_NOOP("QObject", "Force Variance"), "-", "PositionVariance", Scalar, 0, 1, -1, -400, 400, 50, NoColumns},
    {Track::PELO_POSITION_MEAN_60s, QT_TRANSLATE_NOOP("QObject", "Position Mean 60s"), "-", "PositionMean60s", Scalar, 0, 1, -1, -400, 400, 3000, NoColumns},
    {Track::PELO_POSITION_VARIANCE_60s, QT_TRANSLATE_NOOP("QObject", "Position Variance 60s"), "-", "PositionVariance60s", Scalar, 0, 1, -1, -400, 400, 3000, NoColumns},
    {Track::PELO_FORCE_MEAN_60s, QT_TRANSLATE_NOOP("QObject", "Force Mean 60s"), "-", "PositionMean60s", Scalar, 0, 1, -1, -400, 400, 3000, NoColumns},
    {Track::PELO_FORCE_VARIANCE_60s, QT_TRANSLATE_NOOP("QObject", "Force Variance 60s"), "-", "PositionVariance60s", Scalar, 0, 1, -1, -400, 400, 3000, NoColumns},
    {Track::PELO_STATE_GREEN, QT_TRANSLATE_NOOP("QObject", "State green"), "-", "StateGreen", Scalar, 0, 1, -1, 0, 1, 3000, NoColumns},
    {Track::PELO_STATE_ORANGE, QT_TRANSLATE_NOOP("QObject", "State orange"), "-", "StateOrange", Scalar, 0, 1, -1, 0, 1, 3000, NoColumns},
    {Track::PELO_STATE_RED, QT_TRANSLATE_NOOP("QObject", "State red"), "-", "StateRed", Scalar, 0, 1, -1, 0, 1, 3000, NoColumns},
    {Track::PELO_STATE, QT_TRANSLATE_NOOP("QObject", "State"), "-", "State", Scalar, 0, 1, -1, 0, 2, 3000, NoColumns},
    {Track::PELO_STATE_BED_EMPTY, QT_TRANSLATE_NOOP("QObject", "Bed Empty"), "-", "BedEmpty", Scalar, 0, 1, -1, 0, 1, 3000, NoColumns},
    {Track::PELO_RELEVANT_MOVEMENTS, QT_TRANSLATE_NOOP("QObject", "Relevant Movements"), "-", "RelevantMovements", Scalar, 0, 1, -1, 0, 1, kNoLimit, NoColumns},
    {Track::PELO_IRRELEVANT_MOVEMENTS, QT_TRANSLATE_NOOP("QObject", "Irrelevant Movements"), "-", "IrrelevantMovements", Scalar, 0, 1, -1, 0, 1, kNoLimit, NoColumns},
    {Track::PELO_STATE_SYSTEM_ERROR, QT_TRANSLATE_NOOP("QObject", "System Error"), "-", "System Error", Scalar, 0, 1, -1, 0, 1, 3000, NoColumns},
    {Track::PELO_SUMMARY_1s, "Pelo", "-", "Pelo", Vector, FixedLabel, 1, -1, -17, 17, 3000, PeloSummaryColumns},
    {Track::PELO_SUMMARY_60s, "Pelo", "-", "Pelo", Vector, FixedLabel, 1, -1, -17, 17, 3000, PeloSummaryColumns},
    {Track::USER_TAG_ONE, "User Tag One", "-", "UserTagOne", VariantMap, FixedLabel, 1, -1, 0, 2000, 0, NoColumns},
    {Track::USER_TAG_ONE_STAT, "Statistic user tag one", "-", "StatUserTagOne", VariantMap, FixedLabel, 1, -1, 0, 2000, 0, NoColumns},
    {Track::CC_ECG_CHANNEL_1, "ECG Channel1", "mv", "EcgChannel1", Scalar, FixedLabel, 0.000286102294921875, -1, -2400, 2400, kNoLimit, NoColumns},
    {Track::CC_ECG_CHANNEL_2, "ECG Channel2", "mv", "EcgChannel2", Scalar, FixedLabel, 0.000286102294921875, -1, -2400, 2400, kNoLimit, NoColumns},
    {Track::CC_ECG_CHANNEL_3, "ECG Channel3", "mv", "EcgChannel3", Scalar, FixedLabel, 0.000286102294921875, -1, -2400, 2400, kNoLimit, NoColumns},
    {Track::CC_ECG_CHANNEL_4, "ECG Channel4", "mv", "EcgChannel4", Scalar, FixedLabel, 0.000286102294921875, -1, -2400, 2400, kNoLimit, NoColumns},
    {Track::CC_ECG_CHANNEL_5, "ECG Channel5", "mv", "EcgChannel5", Scalar, FixedLabel, 0.000286102294921875, -1, -2400, 2400, kNoLimit, NoColumns},
    {Track::MOBILE_ACC_X, QT_TRANSLATE_NOOP("QObject", "Acc. X"), "g", "AccX", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MOBILE_ACC_Y, QT_TRANSLATE_NOOP("QObject", "Acc. Y"), "g", "AccY", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MOBILE_ACC_Z, QT_TRANSLATE_NOOP("QObject", "Acc. Z"), "g", "AccZ", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::MOBILE_ACC_VEC, "Acceleration Vector Magnitude", "-", "AccVecMag", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::MOBILE_GYR_X, QT_TRANSLATE_NOOP("QObject", "Gyr. X"), "deg/s", "GyrX", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MOBILE_GYR_Y, QT_TRANSLATE_NOOP("QObject", "Gyr. Y"), "deg/s", "GyrY", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MOBILE_GYR_Z, QT_TRANSLATE_NOOP("QObject", "Gyr. Z"), "deg/s", "GyrZ", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MOBILE_MAG_X, QT_TRANSLATE_NOOP("QObject", "Mag. X"), "uT", "MagX", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MOBILE_MAG_Y, QT_TRANSLATE_NOOP("QObject", "Mag. Y"), "uT", "MagY", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MOBILE_MAG_Z, QT_TRANSLATE_NOOP("QObject", "Mag. Z"), "uT", "MagZ", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MOBILE_GPS_LONG, QT_TRANSLATE_NOOP("QObject", "Position Longitude"), "-", "gpsLong", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::MOBILE_GPS_LAT, QT_TRANSLATE_NOOP("QObject", "Position Latitude"), "-", "gpsLat", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::MOBILE_GPS_SPEED, QT_TRANSLATE_NOOP("QObject", "Position Speed"), "-", "gpsSpeed", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::MOBILE_GPS_ALTITUDE, QT_TRANSLATE_NOOP("QObject", "Position Altitude"), "-", "gpsAlt", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::MOBILE_HR, "Heart Rate", "bpm", "HeartRate", Scalar, FixedLabel | Unsigned, 1, 0, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_CHANNEL0, QT_TRANSLATE_NOOP("QObject", "UserAlgo0"), "?", "UsrAlgoChnl0", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_CHANNEL1, QT_TRANSLATE_NOOP("QObject", "UserAlgo1"), "?", "UsrAlgoChnl1", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_CHANNEL2, QT_TRANSLATE_NOOP("QObject", "UserAlgo2"), "?", "UsrAlgoChnl2", Scalar, 0, 0.00048828125, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_SQUAT_JUMP_TIME, QT_TRANSLATE_NOOP("QObject", "Jump Height"), "cm", "JumpHeight", Scalar, EmitsUpdates, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_SQUAT_JUMP_STATE, QT_TRANSLATE_NOOP("QObject", "Jump State"), "State", "JumpState", Scalar, EmitsUpdates, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_TIME, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time"), "ms", "GCT", Scalar, 0, 1, 0, 10, 300, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_STATE, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time State"), "State", "GCTState", Scalar, EmitsUpdates, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_TIME_TIME, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Time"), "s", "GCTTime", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_STRIDE_LENGTH, QT_TRANSLATE_NOOP("QObject", "Stride Length Device"), "m", "SL_Dev", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_STRIDE_LENGTH_LEFT, QT_TRANSLATE_NOOP("QObject", "Stride Length Left"), "m", "SL_L", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_STRIDE_LENGTH_RIGHT, QT_TRANSLATE_NOOP("QObject", "Stride Length Right"), "m", "SL_R", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_STRIDE_LENGTH_UNITED, QT_TRANSLATE_NOOP("QObject", "Stride Length"), "m", "SL", Scalar, 0, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_SPLIT_BASED_AVERAGES, QT_TRANSLATE_NOOP("QObject", "Split Based Values"), "-", "", Vector, 0, 1, -1, -17, 17, kNoLimit, SplitAverageColumns},
    {Track::DSP_GROUND_CONTACT_TOE_OFF, QT_TRANSLATE_NOOP("QObject", "Toe Off"), "-", "ToeOff", Scalar, 0, 1, 0, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_IMPACT, QT_TRANSLATE_NOOP("QObject", "Impact"), "-", "Impact", Scalar, 0, 1, 0, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_TIME_LEFT, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Left"), "ms", "GCT Left", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_TIME_RIGHT, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Right"), "ms", "GCT Right", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_TIME_V2, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time V2"), "ms", "GCT", Scalar, 0, 1, 0, 10, 300, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_STATE_V2, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time State V2"), "State", "GCTState", Scalar, EmitsUpdates, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_GROUND_CONTACT_TIME_TIME_V2, QT_TRANSLATE_NOOP("QObject", "Ground Contact Time Time V2"), "s", "GCTTime", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_CADENCE, "Cadence", "rpm", "Cadence", Scalar, FixedLabel, 1, -1, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_TORQUE, "Torque", "Nm", "Torque", Scalar, FixedLabel, 1, -1, 0, 700, kNoLimit, NoColumns},
    {Track::DSP_SPEED, "Speed", "km/h", "Speed", Scalar, FixedLabel, 1, -1, 0, 100, kNoLimit, NoColumns},
    {Track::DSP_POWER, "Power", "watt", "Power", Scalar, FixedLabel, 1, -1, 0, 2000, kNoLimit, NoColumns},
    {Track::DSP_POWER_AVG_PER_ROT, "Average Power per rotation", "watt", "AvgPowerPerRotation", Scalar, FixedLabel, 1, -1, 0, 2000, kNoLimit, NoColumns},
    {Track::MAG_X_COMP, QT_TRANSLATE_NOOP("QObject", "Mag. X comp."), "uT", "MagX", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_Y_COMP, QT_TRANSLATE_NOOP("QObject", "Mag. Y comp."), "uT", "MagY", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_Z_COMP, QT_TRANSLATE_NOOP("QObject", "Mag. Z comp."), "uT", "MagZ", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_X_IDEAL, QT_TRANSLATE_NOOP("QObject", "Mag. X ideal"), "uT", "MagXideal", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_Y_IDEAL, QT_TRANSLATE_NOOP("QObject", "Mag. Y ideal"), "uT", "MagYideal", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_Z_IDEAL, QT_TRANSLATE_NOOP("QObject", "Mag. Z ideal"), "uT", "MagZideal", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::ACC_X_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Acc. X earth ref."), "g", "AccXEarthRef", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::ACC_Y_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Acc. Y earth ref."), "g", "AccYEarthRef", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::ACC_Z_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Acc. Z earth ref."), "g", "AccZEarthRef", Scalar, 0, 1, -1, -16, 16, kNoLimit, NoColumns},
    {Track::GYR_X_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Gyr. X earth ref."), "deg/s", "GyrXearthRef", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::GYR_Y_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Gyr. Y earth ref."), "deg/s", "GyrYearthRef", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::GYR_Z_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Gyr. Z earth ref."), "deg/s", "GyrZearthRef", Scalar, 0, 1, -1, -2000, 2000, kNoLimit, NoColumns},
    {Track::MAG_X_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Mag. X earth ref."), "uT", "MagXearthRef", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_Y_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Mag. Y earth ref."), "uT", "MagYearthRef", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_Z_EARTH_REF, QT_TRANSLATE_NOOP("QObject", "Mag. Z earth ref."), "uT", "MagZearthRef", Scalar, 0, 0.15, -1, -4800, 4800, kNoLimit, NoColumns},
    {Track::MAG_EARTH_ANGLE, QT_TRANSLATE_NOOP("QObject", "Mag. field angle"), "-", "MagAngle", Scalar, 0, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::FOOTBALL_BALL_CONTACT_INDEX, "BallContact Index", "-", "BallContactIndex", Scalar, FixedLabel, 1, -1, 0, 50, 0, NoColumns},
    {Track::RUNNING_SPEED_ESTIMATION, QT_TRANSLATE_NOOP("QObject", "Speed Estination"), "m/s", "SpeedEstimation", Scalar, 0, 1, 4, 0, 10, kNoLimit, NoColumns},
    {Track::RUNNING_SPEED_ESTIMATION_RAW, QT_TRANSLATE_NOOP("QObject", "Speed Estination raw"), "m/s", "SpeedEstimation Raw", Scalar, 0, 1, 4, 0, 10, kNoLimit, NoColumns},
    {Track::FOOTBALL_BALL_CONTACT_UNIFY, "BallContact All Players", "-", "BallContactAllPlayers", Scalar, FixedLabel, 1, -1, 0, 50, 0, NoColumns},
    {Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, "BallContact Player Code", "-", "BallContactPlayerCode", Scalar, FixedLabel, 1, -1, 0, 50, 0, NoColumns},
    {Track::DSP_GONIO_FOOT, "Goniometry Foot", "degrees", "GoniometryFoot", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_GONIO_KNEE, "Goniometry Knee", "degrees", "GoniometryKnee", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_GONIO_X, "Goniometry X", "degrees", "GoniometryX", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_GONIO_VEC, "GonioMetryVector", "-", "GonioVec", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, GonioColumns},
    {Track::DSP_GONIO_Y, "Goniometry Y", "degrees", "GoniometryY", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_GONIO_PITCH, "gonio pitch", "degrees", "GoniometryPitch", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_GONIO_YAW, "gonio yaw", "degrees", "GoniometryYaw", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_GONIO_ROLL, "gonio roll", "degrees", "GoniometryRoll", Scalar, FixedLabel, 1, -1, -360, 360, kNoLimit, NoColumns},
    {Track::DSP_TEST, "Test Track", "-", "TestTrack", Scalar, FixedLabel, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_X, "Counts Hip X", "cp2s", "CountsHipX", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_Y, "Counts Hip Y", "cp2s", "CountsHipY", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_Z, "Counts Hip Z", "cp2s", "CountsHipZ", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_STEPS, "Steps per 2s", "steps/2s", "StepsPer2s", Scalar, FixedLabel, 1, 0, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HEARTRATE_AVG_2s, "Heart Rate", "bpm", "HeartRate2sAvg", Scalar, FixedLabel | Unsigned, 1, 1, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HEARTRATE_RESTING_HR, "Resting Heart Rate", "bpm", "RestingHeartRate", Scalar, FixedLabel | Unsigned, 1, 1, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HEARTRATE_RELATIVE_HR, "Relative Heart Rate", "bpm", "RelativeHeartRate", Scalar, FixedLabel | Unsigned, 1, 1, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_VESKA_SPEED, "Speed", "m/s", "Speed", Scalar, FixedLabel | Unsigned, 1, -1, 0, 20, kNoLimit, NoColumns},
    {Track::DSP_VESKA_DISTANCE_PER_STEP, "Distance per Step", "m", "DistancePerStep", Scalar, FixedLabel | Unsigned, 1, -1, 0, 3, kNoLimit, NoColumns},
    {Track::DSP_VESKA_CLASS_2s, "Class 2s", "-", "Class2s", Scalar, FixedLabel | Unsigned, 1, 0, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_VESKA_DISTANCE_ACCUMULATED, "Distance Accumulated", "m", "DistanceAccumulated", Scalar, FixedLabel | Unsigned, 1, -1, 0, 3, kNoLimit, NoColumns},
    {Track::DSP_VESKA_DAILY_STAT, "", "-", "DailyStat", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, DailyStatColumns},
    {Track::DSP_VESKA_HR_HISTOGRAMM, "HeartRate Histogramm", "-", "HeartRate Histogramm", Scalar, FixedLabel, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_VEC_MAG, "Counts Vector Magnitude", "cp2s", "CountsVectorMagnitude", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_BACKPACK, "Counts Backpack Vector Sum", "cp2s", "CountsBackPack", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_CLASS_60s, "Class 60s", "-", "Class60s", Scalar, FixedLabel | Unsigned, 1, 0, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_VESKA_PAEE_AC_DEP, "PAEE Activity Dependent", "kJ/min", "PaeeAcDep.", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_60S_STAT, "", "-", "60sStat", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, Stat60sColumns},
    {Track::DSP_VESKA_DISTANCE_PER_2S, "Distance", "m", "DistancePer2s", Scalar, FixedLabel | Unsigned, 1, -1, 0, 3, kNoLimit, NoColumns},
    {Track::DSP_VESKA_TOTAL_EE, "Total Energy Expenditure", "kJ/min", "TotalEnergyExpenditure", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_DAY_CHANGE, "DayChange", "day number", "DayChange", Scalar, FixedLabel, 1, 0, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_ACTIVITY_CLASS, "Activity Class", "-", "ActivityClass", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, ActivityClassColumns},
    {Track::DSP_VESKA_PAEE_PER_ACTIVITY, "PAEE per Activity", "-", "PAEEperActivity", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, PaeePerActivityColumns},
    {Track::DSP_VESKA_STEPS_AVG, "Step Frequency", "steps/2s", "StepsPer2sAvg", Scalar, FixedLabel, 1, 1, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HR_ZONES, "HeartRate Zones", "-", "HeartRate Zones", Scalar, FixedLabel, 1, -1, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_X_TARGET, "Counts Hip X Target", "cp2s", "CountsHipXTarget", Scalar, FixedLabel | Unsigned, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_Y_TARGET, "Counts Hip Y Target", "cp2s", "CountsHipYTarget", Scalar, FixedLabel | Unsigned, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_Z_TARGET, "Counts Hip Z Target", "cp2s", "CountsHipZTarget", Scalar, FixedLabel | Unsigned, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_STEPS_TARGET, "Steps per 2s Target", "steps/2s", "StepsPer2sTarget", Scalar, FixedLabel, 1, 0, 0, 10, kNoLimit, NoColumns},
    {Track::DSP_VESKA_COUNTS_RELEVANT, "Counts Hip", "cp2s", "CountsHipRelevant", Scalar, FixedLabel | Unsigned, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HR_VARIABILITY, "HR Variability", "-", "HR Variability", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, HrVariabilityColumns},
    {Track::DSP_QUAT_MADGWICK, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis Madgwick"), "-", "Quat9Mgw", Vector, 0, 1, -1, -17, 17, kNoLimit, QuatColumns},
    {Track::DSP_QUAT_MAHONY, QT_TRANSLATE_NOOP("QObject", "Quat 9 Axis Mahony"), "-", "Quat9Mhy", Vector, 0, 1, -1, -17, 17, kNoLimit, QuatColumns},
    {Track::DSP_VEC_MAG_ACC, "Acceleration Vector Magnitude", "-", "AccVecMag", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VEC_MAG_MAGNETOMETER, "Magnetometer raw Vector Magnitude", "-", "AccVecMagRaw", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VEC_MAG_COMP_MAGNETOMETER, "Magnetometer compensated Vector Magnitude", "-", "AccVecMagComp", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_ABOVE_SEA_LEVEL, QT_TRANSLATE_NOOP("QObject", "Altitude"), "m asl", "altitude", Scalar, 0, 0.01, -1, 0, 4000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_DAILY_HOURS, "MeasurementHours", "h", "MeasurementHours", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_DISTANCE_PER_HOUR, "DistanceHours", "m/h", "DistanceHours", Scalar, FixedLabel, 1, -1, 0, 1000, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HEARTRATE_INTERPOLATION, "HR Interpolated", "bpm", "HR Interpolated", Scalar, FixedLabel | Unsigned, 1, 0, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_VESKA_MEASUREMENT_STATS, "Kit Statistics", "-", "KitStats", Vector, FixedLabel, 1, -1, -17, 17, kNoLimit, KitStatsColumns},
    {Track::DSP_VESKA_HEIGHTDIFF, QT_TRANSLATE_NOOP("QObject", "Vertical Height Diff"), "m", "verticalHeightDiff", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_VESKA_HEARTRATE_CALC_FINAL, "HR Final", "bpm", "HR Final", Scalar, FixedLabel | Unsigned, 1, 0, 0, 300, kNoLimit, NoColumns},
    {Track::DSP_VESKA_WALKED_INCLINATION, QT_TRANSLATE_NOOP("QObject", "Walked Inclination"), "m", "WalkedInclination", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
    {Track::DSP_VESKA_WALKED_DECLINATION, QT_TRANSLATE_NOOP("QObject", "Walked Declination"), "m", "WalkedDeclination", Scalar, 0, 1, 0, -17, 17, kNoLimit, NoColumns},
};

// One column of a vector track in table form. addAll turns each entry into a VectorIndex
// constructed as (label, width, isSigned, scale, unit, precision), so the unit moves from second
// place here to fifth place in the constructor call.
struct ColumnRow
{
    // Column name, converted with text() and therefore read as Latin-1.
    const char* label;
    // Column unit, converted by the add lambda rather than by addAll.
    const char* unit;
    // Passed unchanged as the VectorIndex width argument.
    quint8 width;
    // Passed unchanged as the column's signedness; it is independent of the row's Unsigned flag.
    bool isSigned;
    // Per-column scale, independent of the row's scale.
    double scale;
    // Per-column precision, wider than Row::precision.
    qint16 precision;
};

// Three signed width-2 columns at scale 1, shared by the raw and MPL acceleration vector rows.
const ColumnRow kAccColumns[] = {
    {"X", "g", 2, true, 1, -1},
    {"Y", "g", 2, true, 1, -1},
    {"Z", "g", 2, true, 1, -1},
};
// Three signed width-2 columns at scale 1, shared by the raw and MPL rotation vector rows.
const ColumnRow kGyrColumns[] = {
    {"X", "deg/s", 2, true, 1, -1},
    {"Y", "deg/s", 2, true, 1, -1},
    {"Z", "deg/s", 2, true, 1, -1},
};
// Three signed width-2 columns whose 0.15 scale matches the scalar magnetometer rows, shared by
// the raw and MPL magnetic field vector rows.
const ColumnRow kMagColumns[] = {
    {"X", "uT", 2, true, 0.15, -1},
    {"Y", "uT", 2, true, 0.15, -1},
    {"Z", "uT", 2, true, 0.15, -1},
};
// Four signed width-4 columns in the order a, x, y, z, shared by the quaternion vector rows; their
// position in this array fixes each component's index in VectorIndices.
const ColumnRow kQuatColumns[] = {
    {"a", "-", 4, true, 1, -1},
    {"x", "-", 4, true, 1, -1},
    {"y", "-", 4, true, 1, -1},
    {"z", "-", 4, true, 1, -1},
};
// The first two columns are signed, at scale 0.01 and precision 1; the last two are unsigned at
// scale 1.
const ColumnRow kDecaStatsColumns[] = {
    {"RX Power", "dBm", 2, true, 0.01, 1},
    {"FP Power", "dBm", 2, true, 0.01, 1},
    {"Noise Level", "-", 2, false, 1, 1},
    {"TAG id", "-", 2, false, 1, 1},
};
// Three unsigned columns of widths 5, 1 and 2, which add up to 8.
const ColumnRow kDecaToaColumns[] = {
    {"Anchor RX Timestamp", "-", 5, false, 1, 1},
    {"Tag ID", "-", 1, false, 1, 1},
    {"Sequence Number", "-", 2, false, 1, 1},
};
// Three signed width-2 columns with precision 1, shared by the plain, median, per-reference and
// smoothed position rows.
const ColumnRow kPositionColumns[] = {
    {"TAG POSITION X", "m", 2, true, 1, 1},
    {"TAG POSITION Y", "m", 2, true, 1, 1},
    {"TAG POSITION Z", "m", 2, true, 1, 1},
};
// Twenty-two unsigned columns, each of width 1 or 2, with widths that add up to 29, shared by the
// 1s and 60s summary rows. Their order here is the order of VectorIndices, so inserting or moving
// an entry shifts the index of every later column.
const ColumnRow kPeloSummaryColumns[] = {
    {"Time", "s", 2, false, 1, 1},
    {"BedExitFunctionSetting", "on/off", 1, false, 1, 1},
    {"BedExitAlert", "-", 1, false, 1, 1},
    {"BedExitCall", "-", 1, false, 1, 1},
    {"BedExitConfirmation", "-", 1, false, 1, 1},
    {"MobilityFunctionEnabled", "on/off", 1, false, 1, 1},
    {"MobilityFunctionSettings", "-", 1, false, 1, 1},
    {"MobilityAlert", "on/off", 1, false, 1, 1},
    {"MobilityCall", "s", 2, false, 1, 1},
    {"MobilityUserInput", "-", 1, false, 1, 1},
    {"AcousticAlert", "-", 1, false, 1, 1},
    {"LockStatus", "on/off", 1, false, 1, 1},
    {"ControlSignal", "g/o/r", 1, false, 1, 1},
    {"BedEmptySince", "s", 1, false, 1, 1},
    {"IsRelevantMovement", "yes/no", 1, false, 1, 1},
    {"Displacement", "mm", 2, false, 1, 1},
    {"Variance", "-", 2, false, 1, 1},
    {"LastActivity", "s", 2, false, 1, 1},
    {"Position", "mm", 2, false, 1, 1},
    {"Mass", "10g", 2, false, 1, 1},
    {"Error", "-", 1, false, 1, 1},
    {"ErrorTimer", "-", 1, false, 1, 1},
};
// Six signed width-4 columns at scale 1, appended in the order listed.
const ColumnRow kSplitAverageColumns[] = {
    {"GCT AVG Both", "-", 4, true, 1, -1},
    {"GCT AVG Left", "-", 4, true, 1, -1},
    {"GCT AVG Right", "-", 4, true, 1, -1},
    {"Steps Count", "-", 4, true, 1, -1},
    {"Steps Freq.", "-", 4, true, 1, -1},
    {"Step Length", "-", 4, true, 1, -1},
};
// Seventeen signed width-8 columns: five angle columns, then three groups of four quaternion
// components (W, X, Y, Z) for foot, shin and upper leg.
const ColumnRow kGonioColumns[] = {
    {"AlphaFoot", "degrees", 8, true, 1, -1},
    {"AlphaShin", "degrees", 8, true, 1, -1},
    {"AlphaUpperLeg", "degrees", 8, true, 1, -1},
    {"AlphaDiffFootShin", "degrees", 8, true, 1, -1},
    {"DiffShinUpperLeg", "degrees", 8, true, 1, -1},
    {"quatFootW", "-", 8, true, 1, -1},
    {"quatFootX", "-", 8, true, 1, -1},
    {"quatFootY", "-", 8, true, 1, -1},
    {"quatFootZ", "-", 8, true, 1, -1},
    {"quatShinW", "-", 8, true, 1, -1},
    {"quatShinX", "-", 8, true, 1, -1},
    {"quatShinY", "-", 8, true, 1, -1},
    {"quatShinZ", " - ", 8, true, 1, -1},
    {"quatUpperLegW", "-", 8, true, 1, -1},
    {"quatUpperLegX", "-", 8, true, 1, -1},
    {"quatUpperLegY", "-", 8, true, 1, -1},
    {"quatUpperLegZ", " - ", 8, true, 1, -1},
};
// Eleven unsigned width-4 columns; only Heart Rate has precision 1, while the rest have -1.
const ColumnRow kStat60sColumns[] = {
    {"Heart Rate", "bpm", 4, false, 1, 1},
    {"Speed", "m/s", 4, false, 1, -1},
    {"Distance", "m", 4, false, 1, -1},
    {"Counts Hip X", "cpm", 4, false, 1, -1},
    {"Counts Hip Y", "cpm", 4, false, 1, -1},
    {"Counts Hip Z", "cpm", 4, false, 1, -1},
    {"Counts Backpack Vector Sum", "cpm", 4, false, 1, -1},
    {"Step Frequency", "steps/2s", 4, false, 1, -1},
    {"Altitude", "m asl", 4, false, 1, -1},
    {"Walked Inclination", "m", 4, false, 1, -1},
    {"Walked Declination", "m", 4, false, 1, -1},
};
// Three width-4 columns with precision 1; the first is signed and the other two are unsigned.
const ColumnRow kHrVariabilityColumns[] = {
    {"RR Differences", "ms", 4, true, 1, 1},
    {"SDNN", "ms", 4, false, 1, 1},
    {"RMSSD", "ms", 4, false, 1, 1},
};
// Three unsigned width-4 columns at scale 1, precision 1.
const ColumnRow kKitStatsColumns[] = {
    {"Active Rato", "-", 4, false, 1, 1},
    {"Hr to Active Rato", "-", 4, false, 1, 1},
    {"Days OK", "-", 4, false, 1, 1},
};

// Loop bound for the class-based column sets: each loop asks CorvenHelper::getActivityClassName
// for n = 0 to 8 and adds nine columns. DailyStatColumns runs three such loops, giving 2 + 3 × 9 +
// 5 = 34 columns.
constexpr int kActivityClasses = 9;

// Decodes a table string as Latin-1. ASCII text passes through unchanged, but a multi-byte UTF-8
// character written into a label or unit would turn into two or more wrong characters.
QString text(const char* latin1)
{
    // Every label, unit and name from the tables goes through this one conversion, so all of them
    // follow the same Latin-1 rule.
    return QString::fromLatin1(latin1);
}

// Binary search over kRows that returns a pointer into the static table, valid for the whole run,
// or nullptr when no row has this id.
const Row* findRow(int id)
{
    // The end pointer serves both as the search limit and as the "not found" position checked
    // below.
    const Row* end = std::end(kRows);
    // The comparator takes a Row and an int, so the search needs no Row built from the key. It
    // returns the first row whose id is not less than the key; a key lying between two table ids
    // lands on the larger one.
    const Row* row = std::lower_bound(std::begin(kRows), end, id,
                                      [](const Row& r, int value) { return r.id < value; });
    // lower_bound gives an insertion point, not a match, so the id is compared again. The end
    // check comes first because a key larger than the last id yields end, which must not be
    // dereferenced.
    return row != end && row->id == id ? row : nullptr;
}

} // namespace

// Deletes every VectorIndex still listed in columns. After takeVectorIndices has emptied the list,
// it deletes nothing.
TrackSettings::ColumnOwner::~ColumnOwner()
{
    // qDeleteAll deletes the pointed-to objects but leaves the pointers in the list; the list goes
    // away with the owner anyway.
    qDeleteAll(columns);
}

// Builds the settings shown for an id with no row. For id 999, Label becomes the translated
// "Unknown Track (ID=" followed by "999)", VarName becomes "UnkownTrack_999" and Unit becomes "-".
// TrackSettingsFromId overwrites these fields only when findRow finds a row.
TrackSettings::TrackSettings(Track::TrackIDs id)
    : TrackId(id), Unit(QStringLiteral("-")),
      Label(QCoreApplication::translate("QObject", "Unknown Track (ID=") + QString::number(int(id))
            + QLatin1Char(')')),
      VarName(QStringLiteral("UnkownTrack_") + QString::number(int(id)))
{
}

// Takes ownership of a heap-allocated column. The pointer is stored twice and in the same order:
// in the owner's list, which is used for deletion, and in VectorIndices, which other code uses.
void TrackSettings::appendColumn(VectorIndex* column)
{
    // The owner is created only for the first column, so a track with no columns never allocates
    // one.
    if (!columnOwner)
        columnOwner.reset(new ColumnOwner);
    // Registering the column with the owner before exposing it in VectorIndices means every listed
    // column is covered by the owner's destructor.
    columnOwner->columns.append(column);
    VectorIndices.append(column);
}

// Hands the columns to the caller: the owner's list is emptied so its destructor deletes nothing,
// and from then on the caller is responsible for deleting the returned pointers. VectorIndices is
// returned as it stands and keeps its entries.
QList<VectorIndex*> TrackSettings::takeVectorIndices()
{
    // A track without columns has no owner, so the check avoids dereferencing an empty pointer;
    // the returned list is then whatever VectorIndices holds.
    if (columnOwner)
        columnOwner->columns.clear();
    // The list of pointers is returned by value, so the objects themselves are not copied.
    return VectorIndices;
}

// Builds the full settings for one id: defaults first, then the row's fields, then the row's
// columns, then VectorLength. For example, Track::MPU9250_ACC_XYZ_RAW gets the label
// "Acceleration" through translation, unit "g", the default VarName because its varName is null,
// range -16 to 16 and the three kAccColumns, so VectorLength is 3.
TrackSettings TrackSettings::TrackSettingsFromId(Track::TrackIDs id)
{
    // Starting from the unknown-track defaults means an id missing from kRows still yields usable
    // settings, with the "Unknown Track" label and no columns appended.
    TrackSettings settings(id);
    // Row::id is a plain int, so the enum value is converted to match the search key type.
    const Row* row = findRow(int(id));
    if (row) {
        settings.Type = row->type;
        // FixedLabel rows skip translation and are shown as written; the others are looked up in
        // the "QObject" context, and the lookup falls back to the source text when no translation
        // exists.
        settings.Label = (row->flags & FixedLabel)
                             ? text(row->label)
                             : QCoreApplication::translate("QObject", row->label);
        // The unit is never translated, whatever the flags say.
        settings.Unit = text(row->unit);
        // A null varName leaves the constructor's "UnkownTrack_<id>" name in place.
        if (row->varName)
            settings.VarName = text(row->varName);
        // Rows are signed unless they carry the Unsigned bit, so flags 0 gives Signed = true.
        settings.Signed = !(row->flags & Unsigned);
        // The masked value is 0 or 4, and it converts to false or true.
        settings.doEmitUpdates = row->flags & EmitsUpdates;
        // Copied as is; column scales are set separately by the switch below.
        settings.ScaleFactor = row->scale;
        // Copied unchanged; no precision is derived here.
        settings.precisionScalar = row->precision;
        // The plot bounds are copied as is, with no check that minY is below maxY.
        settings.minY = row->minY;
        settings.maxY = row->maxY;
        // Copied unchanged, including kNoLimit.
        settings.sampleLookupTolerance = row->tolerance;

        // Builds one VectorIndex and appends it through appendColumn, which takes ownership of it.
        // The label arrives as a QString because some labels are built at run time, while the unit
        // stays a const char* and is decoded here by text().
        auto add = [&settings](const QString& label, const char* unit, quint8 width, bool isSigned,
                               double scale, qint16 precision) {
            // The argument order differs from ColumnRow's field order: the unit comes after the
            // scale.
            settings.appendColumn(new VectorIndex(label, width, isSigned, scale, text(unit), precision));
        };
        // Appends one column per ColumnRow in the half-open range [begin, end), in array order, so
        // column indices follow the table's order.
        auto addAll = [&add](const ColumnRow* begin, const ColumnRow* end) {
            // An empty range appends nothing.
            for (const ColumnRow* c = begin; c != end; ++c)
                add(text(c->label), c->unit, c->width, c->isSigned, c->scale, c->precision);
        };
        // Wraps CorvenHelper::getActivityClassName so the class-based loops below stay short.
        auto className = [](int n) { return CorvenHelper::getActivityClassName(n); };

        // Exactly one case runs per row. Columns are appended after all scalar fields are set, and
        // each case appends a fixed number of columns.
        switch (row->columns) {
        // Scalar rows and blob-like rows such as VariantMap or DecaBlob use NoColumns and get no
        // columns.
        case NoColumns: break;
        case AccColumns: addAll(std::begin(kAccColumns), std::end(kAccColumns)); break;
        case GyrColumns: addAll(std::begin(kGyrColumns), std::end(kGyrColumns)); break;
        case MagColumns: addAll(std::begin(kMagColumns), std::end(kMagColumns)); break;
        case QuatColumns: addAll(std::begin(kQuatColumns), std::end(kQuatColumns)); break;
        case DecaStatsColumns: addAll(std::begin(kDecaStatsColumns), std::end(kDecaStatsColumns)); break;
        case DecaToaColumns: addAll(std::begin(kDecaToaColumns), std::end(kDecaToaColumns)); break;
        // One column list serves every position row, so changing kPositionColumns changes all of
        // them at once.
        case PositionColumns: addAll(std::begin(kPositionColumns), std::end(kPositionColumns)); break;
        // Produces one "TM Stats" column followed by "Tag 1 Stats" through "Tag 22 Stats", which
        // makes 23 unsigned width-1 columns.
        case NetworkStatsColumns:
            add(QStringLiteral("TM Stats"), "packets/s", 1, false, 1, -1);
            // The loop starts at 1, so tag numbering in the labels is 1-based.
            for (int n = 1; n <= 22; ++n)
                add(QStringLiteral("Tag %1 Stats").arg(n), "packets/s", 1, false, 1, -1);
            break;
        // Produces "Sensor0" through "Sensor7": eight signed width-3 columns.
        case BedSensorColumns:
            // The loop starts at 0, so sensor numbering here is 0-based, unlike the tag numbering
            // above.
            for (int n = 0; n < 8; ++n)
                add(QStringLiteral("Sensor%1").arg(n), "-", 3, true, 1, -1);
            break;
        case PeloSummaryColumns: addAll(std::begin(kPeloSummaryColumns), std::end(kPeloSummaryColumns)); break;
        case SplitAverageColumns: addAll(std::begin(kSplitAverageColumns), std::end(kSplitAverageColumns)); break;
        case GonioColumns: addAll(std::begin(kGonioColumns), std::end(kGonioColumns)); break;
        // Produces 34 columns in a fixed order: two validity columns, nine minutes-per-class
        // columns, nine average PAEE columns, nine PAEE sum columns, then five daily totals. A
        // column's index depends on everything appended before it.
        case DailyStatColumns:
            add(QStringLiteral("Valid Counts"), "min/day", 4, false, 1, -1);
            add(QStringLiteral("Valid Heart Rate"), "min/day", 4, false, 1, -1);
            // Class columns here use precision -1, while the same class names under
            // ActivityClassColumns use precision 1.
            for (int n = 0; n < kActivityClasses; ++n)
                add(className(n), "min/class", 4, false, 1, -1);
            for (int n = 0; n < kActivityClasses; ++n)
                add(QStringLiteral("PAEE avg ") + className(n), "kJ/min", 4, false, 1, -1);
            for (int n = 0; n < kActivityClasses; ++n)
                add(QStringLiteral("PAEE sum ") + className(n), "kJ", 4, false, 1, -1);
            // The five daily totals always follow the 27 class columns, so they take indices 29 to
            // 33.
            add(QStringLiteral("Distance per Day"), "m/day", 4, false, 1, -1);
            add(QStringLiteral("PAEE"), "kJ/day", 4, false, 1, -1);
            add(QStringLiteral("Total Energy Expenditure"), "kJ/day", 4, false, 1, -1);
            add(QStringLiteral("Walked Inclination"), "m/day", 4, false, 1, -1);
            add(QStringLiteral("Walked Declination"), "m/day", 4, false, 1, -1);
            break;
        // Appends the eleven kStat60sColumns entries in array order.
        case Stat60sColumns: addAll(std::begin(kStat60sColumns), std::end(kStat60sColumns)); break;
        // Nine "min/class" columns named after the activity classes, each with precision 1.
        case ActivityClassColumns:
            for (int n = 0; n < kActivityClasses; ++n)
                add(className(n), "min/class", 4, false, 1, 1);
            break;
        // Nine unsigned width-4 columns labelled "PAEE per Class " followed by each class name.
        case PaeePerActivityColumns:
            for (int n = 0; n < kActivityClasses; ++n)
                add(QStringLiteral("PAEE per Class ") + className(n), "kJ/min", 4, false, 1, -1);
            break;
        case HrVariabilityColumns: addAll(std::begin(kHrVariabilityColumns), std::end(kHrVariabilityColumns)); break;
        case KitStatsColumns: addAll(std::begin(kKitStatsColumns), std::end(kKitStatsColumns)); break;
        }
    }
    // Counts every appended column; with NoColumns or an unknown id, no columns are appended here.
    // The largest set built here has 34 columns, well within the quint8 range.
    settings.VectorLength = quint8(settings.VectorIndices.size());
    // The settings are returned by value along with their column owner and VectorIndices.
    return settings;
}
