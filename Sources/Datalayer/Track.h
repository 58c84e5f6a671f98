#pragma once

#include "Datalayer/ChunkListMutex.h"
#include "Datalayer/Storable.h"
#include "Datalayer/TrackType.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>

class TrackChunk;
class TrackSettings;
class VectorIndex;

// Sources of tracks: a track id is a driver base plus a sub-id below 256.
enum DriverIDs {
    DRIVER_MPU9250 = 0x100,    // inertial unit
    DRIVER_MS5637 = 0x200,     // pressure sensor
    DRIVER_GPIO = 0x300,       // battery, charging, analogue and frequency inputs
    DRIVER_LIS331DL = 0x400,   // accelerometer
    DRIVER_DW1000 = 0x500,     // ultra-wideband ranging and positions
    DRIVER_BLE = 0x600,        // heart-rate belt over Bluetooth low energy
    DRIVER_PELO = 0x700,       // bed sensor
    DRIVER_USER_INPUT = 0x800, // operator tags
    DRIVER_CCOMP = 0x900,      // ECG channels
    DRIVER_MOBILE = 0xA00,     // sensors and GPS of a mobile device
    DRIVER_DSP = 0x8000,       // values computed by a sensor or by the host
};

// The samples of one signal of one device in one measurement ("tsst" file), kept in chunks of
// at most getMaxNumberOfSamplesPerChunk() samples keyed by their first sample number. The track
// writes into its current chunk and rolls to a new one when it is full; readers find samples by
// number and bring released chunks back into memory; the chunk registry unloads idle ones.
//
// A track lives on the track thread but is called directly from any thread; the chunk-list lock
// (recursive) guards the chunk maps, the current chunk and the chunk counter, and its chunks'
// samples as well: a chunk that belongs to a track locks the track's chunk list. Results are
// copies.
//
// File record (big-endian, Qt data stream defaults): version (qint64), type (qint8), track id
// (quint32), down-sampling factor (quint16), signed (bool), byte width, configuration index
// (quint8), scale (double), unit, label, variable name (QString), vector columns (versions above
// 20160612), measurement id and device serial (quint64, versions above 20170409), chunk file
// names (written, never read: chunks are found by scanning their folder).
class Track : public Storable
{
    Q_OBJECT
public:
    // Unsigned 16-bit on the wire and in track lists, 32-bit in track and chunk files. Any
    // number is a valid id; numbers without an enumerator get default settings.
    // Under DRIVER_MPU9250 the sub-id is quantity * 16 + axis (axis 3: all three as a vector).
    enum TrackIDs : int {
        Unknown = 0,

        MPU9250_ACC_X_RAW = DRIVER_MPU9250 + 0x10,
        MPU9250_ACC_Y_RAW = DRIVER_MPU9250 + 0x11,
        MPU9250_ACC_Z_RAW = DRIVER_MPU9250 + 0x12,
        MPU9250_ACC_XYZ_RAW = DRIVER_MPU9250 + 0x13,
        MPU9250_GYR_X_RAW = DRIVER_MPU9250 + 0x20,
        MPU9250_GYR_Y_RAW = DRIVER_MPU9250 + 0x21,
        MPU9250_GYR_Z_RAW = DRIVER_MPU9250 + 0x22,
        MPU9250_GYR_XYZ_RAW = DRIVER_MPU9250 + 0x23,
        MPU9250_MAG_X_RAW = DRIVER_MPU9250 + 0x30,
        MPU9250_MAG_Y_RAW = DRIVER_MPU9250 + 0x31,
        MPU9250_MAG_Z_RAW = DRIVER_MPU9250 + 0x32,
        MPU9250_MAG_XYZ_RAW = DRIVER_MPU9250 + 0x33,
        MPU9250_FUS_Q_DMP = DRIVER_MPU9250 + 0x40,
        MPU9250_FUS_Q_FUS = DRIVER_MPU9250 + 0x41,
        MPU9250_FUS_E_FUS = DRIVER_MPU9250 + 0x42,
        MPU9250_ACC_X_MPL = DRIVER_MPU9250 + 0x50,
        MPU9250_ACC_Y_MPL = DRIVER_MPU9250 + 0x51,
        MPU9250_ACC_Z_MPL = DRIVER_MPU9250 + 0x52,
        MPU9250_ACC_XYZ_MPL = DRIVER_MPU9250 + 0x53,
        MPU9250_GYR_X_MPL = DRIVER_MPU9250 + 0x60,
        MPU9250_GYR_Y_MPL = DRIVER_MPU9250 + 0x61,
        MPU9250_GYR_Z_MPL = DRIVER_MPU9250 + 0x62,
        MPU9250_GYR_XYZ_MPL = DRIVER_MPU9250 + 0x63,
        MPU9250_MAG_X_MPL = DRIVER_MPU9250 + 0x70,
        MPU9250_MAG_Y_MPL = DRIVER_MPU9250 + 0x71,
        MPU9250_MAG_Z_MPL = DRIVER_MPU9250 + 0x72,
        MPU9250_MAG_XYZ_MPL = DRIVER_MPU9250 + 0x73,
        MPU9250_FUS_MAD = DRIVER_MPU9250 + 0x80,
        MPU9250_FUS_MAH = DRIVER_MPU9250 + 0x81,

        MS5637_PRESS = DRIVER_MS5637 + 0x10,
        MS5637_TEMP = DRIVER_MS5637 + 0x11,
        MS5637_ASL = DRIVER_MS5637 + 0x12,
        MS5637_PRESS_MEDIAN = DRIVER_MS5637 + 0x1F,
        MS5637_PRESS_FILT = DRIVER_MS5637 + 0x20,

        GPIO_BATT_VOLT = DRIVER_GPIO + 0x10,
        GPIO_CHARGE_STATE = DRIVER_GPIO + 0x11,
        GPIO_CHARGE_CURRENT = DRIVER_GPIO + 0x12,
        GPIO_ADC_CH3 = DRIVER_GPIO + 0x30,
        GPIO_ADC_CH4 = DRIVER_GPIO + 0x40,
        GPIO_FRQ_CH0 = DRIVER_GPIO + 0x50,
        GPIO_FRQ_CH1 = DRIVER_GPIO + 0x60,
        GPIO_FRQ_CH2 = DRIVER_GPIO + 0x70,

        LIS331DL_ACC_X = DRIVER_LIS331DL + 0x10,
        LIS331DL_ACC_Y = DRIVER_LIS331DL + 0x11,
        LIS331DL_ACC_Z = DRIVER_LIS331DL + 0x12,

        DW1000_RANGE = DRIVER_DW1000 + 0x10,
        DW1000_DECA_STATS = DRIVER_DW1000 + 0x11,
        DW1000_TOA = DRIVER_DW1000 + 0x12,
        DW1000_TDOA = DRIVER_DW1000 + 0x13,
        DW1000_TDOA_AVG = DRIVER_DW1000 + 0x14,
        DW1000_3DPOSITION = DRIVER_DW1000 + 0x15,
        DW1000_3DPOSITION_MEDIAN = DRIVER_DW1000 + 0x16,
        DW1000_TOA_PAYLOAD = DRIVER_DW1000 + 0x1A,
        DW1000_NETWORK_STATS = DRIVER_DW1000 + 0x20,
        DW1000_3DPOSITION_REF1 = DRIVER_DW1000 + 0x21,
        DW1000_3DPOSITION_REF2 = DRIVER_DW1000 + 0x22,
        DW1000_3DPOSITION_REF3 = DRIVER_DW1000 + 0x23,
        DW1000_3DPOSITION_REF4 = DRIVER_DW1000 + 0x24,
        DW1000_3DPOSITION_REF5 = DRIVER_DW1000 + 0x25,
        DW1000_3DPOSITION_REF6 = DRIVER_DW1000 + 0x26,
        DW1000_3DPOSITION_MEDIAN_REF1 = DRIVER_DW1000 + 0x27,
        DW1000_3DPOSITION_MEDIAN_REF2 = DRIVER_DW1000 + 0x28,
        DW1000_3DPOSITION_MEDIAN_REF3 = DRIVER_DW1000 + 0x29,
        DW1000_3DPOSITION_MEDIAN_REF4 = DRIVER_DW1000 + 0x30,
        DW1000_3DPOSITION_MEDIAN_REF5 = DRIVER_DW1000 + 0x31,
        DW1000_3DPOSITION_MEDIAN_REF6 = DRIVER_DW1000 + 0x32,
        DW1000_SPEED = DRIVER_DW1000 + 0x33,
        DW1000_SPRINTS = DRIVER_DW1000 + 0x34,
        DW1000_3DPOSITION_MEDIAN_ALL_REF = DRIVER_DW1000 + 0x35,
        DW1000_3DPOSITION_SMOOTH_MEDIAN = DRIVER_DW1000 + 0x36,
        DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG = DRIVER_DW1000 + 0x37,

        BLE_HEARTRATE = DRIVER_BLE + 0x10,
        BLE_RR_INTERVAL = DRIVER_BLE + 0x11,

        PELO_BED_SENSOR_TRACK_RAW = DRIVER_PELO + 0x00,
        PELO_BED_SENSOR_TRACK = DRIVER_PELO + 0x01,
        PELO_POSITION = DRIVER_PELO + 0x02,
        PELO_POSITION_MEAN = DRIVER_PELO + 0x03,
        PELO_POSITION_VARIANCE = DRIVER_PELO + 0x04,
        PELO_TOTAL_FORCE = DRIVER_PELO + 0x05,
        PELO_FORCE_MEAN = DRIVER_PELO + 0x06,
        PELO_FORCE_VARIANCE = DRIVER_PELO + 0x07,
        PELO_POSITION_MEAN_60s = DRIVER_PELO + 0x08,
        PELO_POSITION_VARIANCE_60s = DRIVER_PELO + 0x09,
        PELO_FORCE_MEAN_60s = DRIVER_PELO + 0x0A,
        PELO_FORCE_VARIANCE_60s = DRIVER_PELO + 0x0B,
        PELO_STATE_GREEN = DRIVER_PELO + 0x0C,
        PELO_STATE_ORANGE = DRIVER_PELO + 0x0D,
        PELO_STATE_RED = DRIVER_PELO + 0x0E,
        PELO_STATE = DRIVER_PELO + 0x0F,
        PELO_STATE_BED_EMPTY = DRIVER_PELO + 0x10,
        PELO_MICROACTIVITY_60s = DRIVER_PELO + 0x1A,
        PELO_MICROACTIVITY_15min = DRIVER_PELO + 0x1B,
        PELO_RELEVANT_MOVEMENTS = DRIVER_PELO + 0x1C,
        PELO_IRRELEVANT_MOVEMENTS = DRIVER_PELO + 0x1D,
        PELO_STATE_SYSTEM_ERROR = DRIVER_PELO + 0x1E,
        PELO_SUMMARY_1s = DRIVER_PELO + 0xE0,
        PELO_SUMMARY_60s = DRIVER_PELO + 0xE1,

        USER_TAG_ONE = DRIVER_USER_INPUT + 0x01,
        USER_TAG_ONE_STAT = DRIVER_USER_INPUT + 0x02,
        USER_TIMESTAMP = DRIVER_USER_INPUT + 0x03,

        CC_ECG_CHANNEL_1 = DRIVER_CCOMP + 0x01,
        CC_ECG_CHANNEL_2 = DRIVER_CCOMP + 0x02,
        CC_ECG_CHANNEL_3 = DRIVER_CCOMP + 0x03,
        CC_ECG_CHANNEL_4 = DRIVER_CCOMP + 0x04,
        CC_ECG_CHANNEL_5 = DRIVER_CCOMP + 0x05,
        CC_ECG_CHANNEL_6 = DRIVER_CCOMP + 0x06,
        CC_ECG_CHANNEL_7 = DRIVER_CCOMP + 0x07,
        CC_ECG_CHANNEL_8 = DRIVER_CCOMP + 0x08,
        CC_ECG_CHANNEL_9 = DRIVER_CCOMP + 0x09,

        MOBILE_ACC_X = DRIVER_MOBILE + 0x10,
        MOBILE_ACC_Y = DRIVER_MOBILE + 0x11,
        MOBILE_ACC_Z = DRIVER_MOBILE + 0x12,
        MOBILE_ACC_VEC = DRIVER_MOBILE + 0x13,
        MOBILE_GYR_X = DRIVER_MOBILE + 0x20,
        MOBILE_GYR_Y = DRIVER_MOBILE + 0x21,
        MOBILE_GYR_Z = DRIVER_MOBILE + 0x22,
        MOBILE_MAG_X = DRIVER_MOBILE + 0x30,
        MOBILE_MAG_Y = DRIVER_MOBILE + 0x31,
        MOBILE_MAG_Z = DRIVER_MOBILE + 0x32,
        MOBILE_GPS_LONG = DRIVER_MOBILE + 0x40,
        MOBILE_GPS_LAT = DRIVER_MOBILE + 0x41,
        MOBILE_GPS_SPEED = DRIVER_MOBILE + 0x42,
        MOBILE_GPS_ALTITUDE = DRIVER_MOBILE + 0x43,
        MOBILE_HR = DRIVER_MOBILE + 0x50,

        DSP_CHANNEL0 = DRIVER_DSP + 0x01,
        DSP_CHANNEL1 = DRIVER_DSP + 0x02,
        DSP_CHANNEL2 = DRIVER_DSP + 0x03,
        DSP_SQUAT_JUMP_TIME = DRIVER_DSP + 0x04,
        DSP_SQUAT_JUMP_STATE = DRIVER_DSP + 0x05,
        DSP_GROUND_CONTACT_TIME = DRIVER_DSP + 0x14,
        DSP_GROUND_CONTACT_STATE = DRIVER_DSP + 0x15,
        DSP_GROUND_CONTACT_TIME_TIME = DRIVER_DSP + 0x16,
        DSP_STRIDE_LENGTH = DRIVER_DSP + 0x17,
        DSP_STRIDE_LENGTH_LEFT = DRIVER_DSP + 0x18,
        DSP_STRIDE_LENGTH_RIGHT = DRIVER_DSP + 0x19,
        DSP_STRIDE_LENGTH_UNITED = DRIVER_DSP + 0x1A,
        DSP_SPLIT_BASED_AVERAGES = DRIVER_DSP + 0x1B,
        DSP_GROUND_CONTACT_TOE_OFF = DRIVER_DSP + 0x21,
        DSP_GROUND_CONTACT_IMPACT = DRIVER_DSP + 0x22,
        DSP_GROUND_CONTACT_TIME_LEFT = DRIVER_DSP + 0x23,
        DSP_GROUND_CONTACT_TIME_RIGHT = DRIVER_DSP + 0x24,
        DSP_GROUND_CONTACT_TIME_V2 = DRIVER_DSP + 0x25,
        DSP_GROUND_CONTACT_STATE_V2 = DRIVER_DSP + 0x26,
        DSP_GROUND_CONTACT_TIME_TIME_V2 = DRIVER_DSP + 0x27,
        DSP_GROUND_CONTACT_TIME_LEFT_V2 = DRIVER_DSP + 0x28,
        DSP_GROUND_CONTACT_TIME_RIGHT_V2 = DRIVER_DSP + 0x29,
        DSP_STRIDE_RATE = DRIVER_DSP + 0x2A,
        DSP_STRIDE_RATE_FILTERED = DRIVER_DSP + 0x2B,
        DSP_FLIGHT_TIME = DRIVER_DSP + 0x2C,
        DSP_FLIGHT_TIME_FILTERED = DRIVER_DSP + 0x2D,
        DSP_CADENCE = DRIVER_DSP + 0x30,
        DSP_TORQUE = DRIVER_DSP + 0x31,
        DSP_SPEED = DRIVER_DSP + 0x32,
        DSP_POWER = DRIVER_DSP + 0x33,
        DSP_POWER_AVG_PER_ROT = DRIVER_DSP + 0x34,
        DSP_POWER_AVG_PER_HALF_ROT = DRIVER_DSP + 0x35,
        DSP_HALF_ROT_NUMBER = DRIVER_DSP + 0x36,
        DSP_CADENCE_INTERPOL = DRIVER_DSP + 0x37,
        DSP_POWER_INTERPOL = DRIVER_DSP + 0x38,
        DSP_SPEED_INTERPOL = DRIVER_DSP + 0x39,
        DSP_ANGLE_ABS = DRIVER_DSP + 0x3A,
        MAG_X_COMP = DRIVER_DSP + 0x40,
        MAG_Y_COMP = DRIVER_DSP + 0x41,
        MAG_Z_COMP = DRIVER_DSP + 0x42,
        MAG_X_IDEAL = DRIVER_DSP + 0x43,
        MAG_Y_IDEAL = DRIVER_DSP + 0x44,
        MAG_Z_IDEAL = DRIVER_DSP + 0x45,
        ACC_X_EARTH_REF = DRIVER_DSP + 0x46,
        ACC_Y_EARTH_REF = DRIVER_DSP + 0x47,
        ACC_Z_EARTH_REF = DRIVER_DSP + 0x48,
        GYR_X_EARTH_REF = DRIVER_DSP + 0x49,
        GYR_Y_EARTH_REF = DRIVER_DSP + 0x50,
        GYR_Z_EARTH_REF = DRIVER_DSP + 0x51,
        MAG_X_EARTH_REF = DRIVER_DSP + 0x52,
        MAG_Y_EARTH_REF = DRIVER_DSP + 0x53,
        MAG_Z_EARTH_REF = DRIVER_DSP + 0x54,
        MAG_EARTH_ANGLE = DRIVER_DSP + 0x55,
        FOOTBALL_BALL_CONTACT_INDEX = DRIVER_DSP + 0x56,
        RUNNING_SPEED_ESTIMATION = DRIVER_DSP + 0x57,
        RUNNING_SPEED_ESTIMATION_RAW = DRIVER_DSP + 0x58,
        FOOTBALL_BALL_CONTACT_UNIFY = DRIVER_DSP + 0x59,
        FOOTBALL_BALL_CONTACT_UNIFY_PLAYER = DRIVER_DSP + 0x5A,
        FOOTBALL_PASSES = DRIVER_DSP + 0x5B,
        DSP_GONIO_FOOT = DRIVER_DSP + 0x60,
        DSP_GONIO_KNEE = DRIVER_DSP + 0x61,
        DSP_GONIO_X = DRIVER_DSP + 0x62,
        DSP_GONIO_VEC = DRIVER_DSP + 0x63,
        DSP_GONIO_Y = DRIVER_DSP + 0x64,
        DSP_GONIO_PITCH = DRIVER_DSP + 0x65,
        DSP_GONIO_YAW = DRIVER_DSP + 0x66,
        DSP_GONIO_ROLL = DRIVER_DSP + 0x67,
        DSP_GYR_X_COMP = DRIVER_DSP + 0x68,
        DSP_GYR_Y_COMP = DRIVER_DSP + 0x69,
        DSP_GYR_Z_COMP = DRIVER_DSP + 0x6A,
        DSP_TEST = DRIVER_DSP + 0xA0,
        DSP_VESKA_COUNTS_X = DRIVER_DSP + 0xB0,
        DSP_VESKA_COUNTS_Y = DRIVER_DSP + 0xB1,
        DSP_VESKA_COUNTS_Z = DRIVER_DSP + 0xB2,
        DSP_VESKA_STEPS = DRIVER_DSP + 0xB3,
        DSP_VESKA_HEARTRATE_AVG_2s = DRIVER_DSP + 0xB4,
        DSP_VESKA_HEARTRATE_RESTING_HR = DRIVER_DSP + 0xB5,
        DSP_VESKA_HEARTRATE_RELATIVE_HR = DRIVER_DSP + 0xB6,
        DSP_VESKA_SPEED = DRIVER_DSP + 0xB7,
        DSP_VESKA_DISTANCE_PER_STEP = DRIVER_DSP + 0xB8,
        DSP_VESKA_CLASS_2s = DRIVER_DSP + 0xBA,
        DSP_VESKA_DISTANCE_ACCUMULATED = DRIVER_DSP + 0xBB,
        DSP_VESKA_DAILY_STAT = DRIVER_DSP + 0xBC,
        DSP_VESKA_HR_HISTOGRAMM = DRIVER_DSP + 0xBD,
        DSP_VESKA_COUNTS_VEC_MAG = DRIVER_DSP + 0xBE,
        DSP_VESKA_COUNTS_BACKPACK = DRIVER_DSP + 0xBF,
        DSP_VESKA_CLASS_60s = DRIVER_DSP + 0xC0,
        DSP_VESKA_PAEE_AC_DEP = DRIVER_DSP + 0xC1,
        DSP_VESKA_60S_STAT = DRIVER_DSP + 0xC2,
        DSP_VESKA_DISTANCE_PER_2S = DRIVER_DSP + 0xC3,
        DSP_VESKA_TOTAL_EE = DRIVER_DSP + 0xC4,
        DSP_VESKA_DAY_CHANGE = DRIVER_DSP + 0xC5,
        DSP_VESKA_ACTIVITY_CLASS = DRIVER_DSP + 0xC6,
        DSP_VESKA_PAEE_PER_ACTIVITY = DRIVER_DSP + 0xC7,
        DSP_VESKA_STEPS_AVG = DRIVER_DSP + 0xC8,
        DSP_VESKA_HR_ZONES = DRIVER_DSP + 0xC9,
        DSP_VESKA_COUNTS_X_TARGET = DRIVER_DSP + 0xCA,
        DSP_VESKA_COUNTS_Y_TARGET = DRIVER_DSP + 0xCB,
        DSP_VESKA_COUNTS_Z_TARGET = DRIVER_DSP + 0xCC,
        DSP_VESKA_STEPS_TARGET = DRIVER_DSP + 0xCD,
        DSP_VESKA_COUNTS_RELEVANT = DRIVER_DSP + 0xCE,
        DSP_VESKA_HR_VARIABILITY = DRIVER_DSP + 0xCF,
        DSP_QUAT_MADGWICK = DRIVER_DSP + 0xD0,
        DSP_QUAT_MAHONY = DRIVER_DSP + 0xD1,
        DSP_VEC_MAG_ACC = DRIVER_DSP + 0xD2,
        DSP_VEC_MAG_MAGNETOMETER = DRIVER_DSP + 0xD3,
        DSP_VEC_MAG_COMP_MAGNETOMETER = DRIVER_DSP + 0xD4,
        DSP_ABOVE_SEA_LEVEL = DRIVER_DSP + 0xD5,
        DSP_ALTITUDE_DIFF = DRIVER_DSP + 0xD6,
        DSP_VESKA_DAILY_HOURS = DRIVER_DSP + 0xD7,
        DSP_VESKA_DISTANCE_PER_HOUR = DRIVER_DSP + 0xD8,
        DSP_VESKA_HEARTRATE_INTERPOLATION = DRIVER_DSP + 0xD9,
        DSP_VESKA_ACTIVITY_PER_HOUR = DRIVER_DSP + 0xDA,
        DSP_VESKA_VALID_HR_PER_HOUR = DRIVER_DSP + 0xDB,
        DSP_VESKA_MEASUREMENT_STATS = DRIVER_DSP + 0xDC,
        DSP_VESKA_HEIGHTDIFF = DRIVER_DSP + 0xDE,
        DSP_VESKA_HEARTRATE_CALC_FINAL = DRIVER_DSP + 0xDF,
        DSP_VESKA_WALKED_INCLINATION = DRIVER_DSP + 0xE0,
        DSP_VESKA_WALKED_DECLINATION = DRIVER_DSP + 0xE1,
    };
    Q_ENUM(TrackIDs)

    // Columns of DSP_VESKA_DAILY_STAT.
    enum VESKAvectorColumnDailyStat {
        VESKAValidCountsDayColumn = 0,
        VESKAValidHRPerDayColumn = 1,
        VESKAActivityClass0PerDayColumn = 2,
        VESKAActivityClass1PerDayColumn = 3,
        VESKAActivityClass2PerDayColumn = 4,
        VESKAActivityClass3PerDayColumn = 5,
        VESKAActivityClass4PerDayColumn = 6,
        VESKAActivityClass5PerDayColumn = 7,
        VESKAActivityClass6PerDayColumn = 8,
        VESKAActivityClass7PerDayColumn = 9,
        VESKAActivityClass8PerDayColumn = 10,
        VESKAAvgPAEEperActivityClass0PerDayColumn = 11,
        VESKAAvgPAEEperActivityClass1PerDayColumn = 12,
        VESKAAvgPAEEperActivityClass2PerDayColumn = 13,
        VESKAAvgPAEEperActivityClass3PerDayColumn = 14,
        VESKAAvgPAEEperActivityClass4PerDayColumn = 15,
        VESKAAvgPAEEperActivityClass5PerDayColumn = 16,
        VESKAAvgPAEEperActivityClass6PerDayColumn = 17,
        VESKAAvgPAEEperActivityClass7PerDayColumn = 18,
        VESKAAvgPAEEperActivityClass8PerDayColumn = 19,
        VESKASumPAEEperActivityClass0PerDayColumn = 20,
        VESKASumPAEEperActivityClass1PerDayColumn = 21,
        VESKASumPAEEperActivityClass2PerDayColumn = 22,
        VESKASumPAEEperActivityClass3PerDayColumn = 23,
        VESKASumPAEEperActivityClass4PerDayColumn = 24,
        VESKASumPAEEperActivityClass5PerDayColumn = 25,
        VESKASumPAEEperActivityClass6PerDayColumn = 26,
        VESKASumPAEEperActivityClass7PerDayColumn = 27,
        VESKASumPAEEperActivityClass8PerDayColumn = 28,
        VESKAdistancePerDayColumn = 29,
        VESKAPaeePerDayColumn = 30,
        VESKATotaleePerDayColumn = 31,
        VESKATotalInclinationColumn = 32,
        VESKATotalDeclinationColumn = 33,
    };
    Q_ENUM(VESKAvectorColumnDailyStat)

    // Columns of DSP_GONIO_VEC.
    enum GonioVectorColumn {
        AlphaFootCol = 0,
        AlphaShinCol = 1,
        AlphaUpperLegCol = 2,
        AlphaDiffFootShinCol = 3,
        AlphaDiffShinUpperLeg = 4,
        QuatFootWCol = 5,
        QuatFootXCol = 6,
        QuatFootYCol = 7,
        QuatFootZCol = 8,
        QuatShinWCol = 9,
        QuatShinXCol = 10,
        QuatShinYCol = 11,
        QuatShinZCol = 12,
        QuatUpperLegWCol = 13,
        QuatUpperLegXCol = 14,
        QuatUpperLegYCol = 15,
        QuatUpperLegZCol = 16,
    };
    Q_ENUM(GonioVectorColumn)

    enum SamplingMode {
        MODE_LOSPEED_LORANGE = 0,
        MODE_HISPEED_LORANGE = 1,
        MODE_LOSPEED_HIRANGE = 2,
        MODE_MPUFUSION_6AXIS = 3,
        MODE_HISPEED_HIRANGE = 4,
        MODE_MPLFUSION_9AXIS = 5,
        MODE_CUSTOMSPEED_HIRANGE = 6,
    };
    Q_ENUM(SamplingMode)

    // Which neighbour an inexact scalar lookup takes.
    enum SearchDirection { Left = 0, Right = 1 };

    static constexpr quint8 kMinValidHeartRate = 30;
    static constexpr quint8 kMaxValidHeartRate = 250;
    // The most chunks one data request pins.
    static constexpr quint32 kLimitChunkRequests = 4;
    static constexpr quint32 kLastSampleNumber = 0xFFFFFFFF;

    explicit Track(QObject* parent = nullptr);
    explicit Track(TrackSettings* settings);
    ~Track() override;

    // A track of the id's kind with the id's settings (the squat-jump track for its id). The rest
    // of the program builds tracks through CorvenFactory::constructTrackFromID.
    static Track* constructFromID(TrackIDs id);
    static TrackSettings TrackSettingsFromId(TrackIDs id);
    static QString LabelFromId(TrackIDs id);

    // Takes over type, scale, sign, texts, id, precision, capacity, tolerance and the column
    // records (which then belong to the track).
    void applyTrackSettings(TrackSettings* settings);
    // The device's sampling mode; derives the scale factor of acceleration, rotation and fusion
    // tracks from it.
    void setConfigIndex(quint8 configIndex);
    quint8 getConfigIndex() const { return configIndex; }

    quint64 getDeviceSerial() const { return deviceSerial; }
    void setDeviceSerial(quint64 serial) { deviceSerial = serial; }
    quint64 getMeasurementId() const { return measurementId; }
    void setMeasurementId(quint64 id) { measurementId = id; }
    quint16 getTrackId() const { return quint16(TrackId); }
    void setTrackId(TrackIDs id) { TrackId = quint32(id); }
    TrackType getType() const { return Type; }
    quint16 getDownSamplingFactor() const { return downSamplingFactor; }
    void setDownSamplingFactor(quint16 factor) { downSamplingFactor = factor; }
    void setTrackWidth(quint8 width) { ByteWidth = width; }
    // Bytes of one sample in device data: the sum of the columns' widths for a vector track.
    quint8 getTrackWidth() const;
    bool isSigned() const { return Signed; }
    double getScaleFactor() const { return ScaleFactor; }
    quint32 getSampleLookupTolerance() const { return sampleLookupTolerance; }
    QString getLabel() const { return Label; }
    QString getUnit() const { return Unit; }
    QString getVarName() const { return VarName; }
    qint8 getPrecisionScalar() const { return precisionScalar; }
    quint8 getVectorLength() const { return quint8(VectorIndices.size()); }
    QString getVectorLabel(int column) const;
    QString getVectorUnit(quint8 column) const;
    QVector<qint8> getPrecisionVector() const;
    const QList<VectorIndex*>& getVectorIndices() const { return VectorIndices; }

    // Adding samples; a number already stored in the chunk gets the new value.
    void addScalarSample(quint32 sampleNumber, double value);
    void AddVectorSample(quint32 sampleNumber, QList<double> values);
    // Sets one column of the vector at that number (the rest kept, missing columns 0.0).
    void AddVectorSample(quint32 sampleNumber, quint8 column, double value);
    void AddVectorSample(quint32 sampleNumber, QList<int> values);
    // Add samples in the order given, with the result of one call per sample above, under one
    // hold of the chunk-list lock; runs of rising numbers go into the current chunk at once.
    void addScalarSamples(const quint32* sampleNumbers, const double* values, int count);
    void addVectorSamples(const quint32* sampleNumbers, const QList<double>* values, int count);
    // Decodes and stores the samples that device data holds at the given offsets, as one
    // parseAndStoreSample per sample would (each offset is advanced the same way), adding
    // them in one batch.
    void parseAndStoreSamples(const QByteArray& data, const quint32* sampleCounters, quint64* offsets,
                              int count);

    virtual double postProcessScalarValue(quint32 sampleNumber, double value);
    void postProcessVectorValue(QList<double>* values);

    // Whole-track operations.
    // Saves the track and its unsaved chunks; false when any of them could not be saved.
    bool saveToDisk() override;
    // Saves, then lets go of every chunk (they may be unloaded) and ends the current chunk.
    bool saveAndReleaseData();
    bool loadChunk(TrackChunk* chunk);
    // Chunk loads of this track that failed so far: a reader compares the count before and after
    // its reads, since a failed load reads as a chunk without samples. Any thread.
    quint64 failedLoadCount() const { return failedLoads.load(); }
    void noteFailedLoad() { failedLoads.fetch_add(1); }
    void doLogLock(const char* caller);
    void scanForTrackChunksOnDisk();
    // Moves a chunk that belongs to the track to a new first sample number; false (the chunk
    // keeps its key) when another chunk has that key.
    bool rekeyChunk(TrackChunk* chunk, quint32 newMinSample);

    // Sample access.
    double getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inexactSampleFound,
                           quint32 maxSampleDistance, SearchDirection direction = Left,
                           quint32* foundSampleNumber = nullptr);
    QPair<QList<quint32>, QList<double>> getScalarSamplePairs(quint32 minSample = 0,
                                                              quint32 maxSample = kLastSampleNumber);
    // As above, but gives up with an empty result as soon as `stopped` says so; it is asked
    // before each chunk is read.
    QPair<QList<quint32>, QList<double>> getScalarSamplePairs(quint32 minSample, quint32 maxSample,
                                                              const std::function<bool()>& stopped);
    QPair<QList<quint32>, QList<QList<double>>> getVectorSamplePairs(quint32 minSample = 0,
                                                                     quint32 maxSample = kLastSampleNumber);
    void requestData(quint32 startSample, quint32 endSample);
    void releaseData(quint32 startSample, quint32 endSample);
    void removeSamples(quint32 fromSample, quint32 toSample);

    QString displayName() override;
    QString generateFileName() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;
    bool loadFileFromDisk(QString FileName, bool replaceOwnValues) override;
    // Reads a track record that is part of another record (old track-list files) into this
    // track: no chunk scan, no announcement, no rewrite. False (the track unchanged) when the
    // stream fails; the owner stamps the ids and then finds the chunks.
    bool readEmbeddedRecord(QDataStream& stream);

public slots:
    void parseAndStoreSample(quint32 sampleCounter, const QByteArray& data, quint64& offset);
    void startNewChunk();
    void AddVariantMapSample(quint32 sampleNumber, QVariantMap value);
    void AddTrackChunk(TrackChunk* chunk);
    void registerLoadedChunk(TrackChunk* chunk);
    void unregisterLoadedChunk(TrackChunk* chunk);
    // The registry's list lost the track: the next chunk loaded posts it again.
    void forgetLoadRegistration() { loadRegistrationPosted.store(false); }
    void unregisterChunk(TrackChunk* chunk);
    bool releaseChunk(TrackChunk* chunk);
    void lockChunkRelease();
    void unlockChunkRelease();
    quint32 getChunkReleaseLockCount() const;
    void unloadData();
    ChunkListMutex* getChunkListMutex() { return &chunkListMutex; }
    quint32 getMaxNumberOfSamplesPerChunk() const { return maxNumberOfSamplesPerChunk; }
    QMap<quint32, TrackChunk*> getLoadedTrackChunks();
    void clearSamples();
    QString storagePath() override;

    QList<double> getVectorSample(quint32 sampleNumber, bool* exactsampleFound,
                                  bool* inexactsampleFound, quint32 maxSampleDistance,
                                  QList<double> result = QList<double>());
    QVariantMap getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound,
                                    bool* inexactsampleFound, quint32 maxSampleDistance,
                                    QVariantMap result = QVariantMap());
    QPair<QList<quint32>, QList<QVariantMap>> getVariantMapSamplePairs(quint32 minSample = 0,
                                                                      quint32 maxSample = kLastSampleNumber);
    QList<quint32> getSampleNumbers(quint32 minSample = 0, quint32 maxSample = kLastSampleNumber);
    double getMinSampleValue(quint32 from = 0, quint32 to = kLastSampleNumber);
    double getMaxSampleValue(quint32 from = 0, quint32 to = kLastSampleNumber);
    quint32 getNumberOfSamples();
    quint32 currentSamplesLoaded();
    quint32 getMinSampleNumber();
    quint32 getMaxSampleNumber();
    QList<TrackChunk*> getTrackChunks();
    void requestOrReleaseData(quint32 startSample, quint32 endSample, bool request);
    QString getStringRepresentation(double value);
    // Whether getStringRepresentation() can give anything but an empty text.
    bool hasStringRepresentation() const { return TrackId == DSP_VESKA_CLASS_2s || TrackId == DSP_VESKA_CLASS_60s; }
    void removeSample(quint32 sampleNumber);

signals:
    void loadedMeta();
    void loadedTrackFromDisk(Track* track, bool autosave);
    void aboutToDelete(Track* track);
    void foundBlob(QByteArray blob);

protected:
    quint64 recordMeasurementId() const override { return measurementId; }

    quint64 deviceSerial = 0;
    quint64 measurementId = 0;
    TrackType Type = Scalar;
    quint32 TrackId = 0;
    quint16 downSamplingFactor = 0;
    bool Signed = false;
    quint8 ByteWidth = 0;
    quint8 configIndex = 0;
    double ScaleFactor = 0.0;
    QString Unit;
    QString Label;
    QString VarName;
    qint8 precisionScalar = 0;
    quint32 maxNumberOfSamplesPerChunk = 0;
    QList<VectorIndex*> VectorIndices;
    QMap<quint32, TrackChunk*> trackChunks;
    QMap<quint32, TrackChunk*> loadedTrackChunks;
    TrackChunk* currentChunk = nullptr;
    // Chunk files of older runs whose ranges overlap: lookups then search every covering chunk.
    bool chunkRangesOverlap = false;
    quint32 numberOfChunks = 0;
    std::atomic<qint32> chunkReleaseLock{0};
    // The registry lists the track under its name once; set when that is posted, cleared by the
    // registry when the name no longer leads to this track.
    std::atomic<bool> loadRegistrationPosted{false};
    std::atomic<quint64> failedLoads{0};
    ChunkListMutex chunkListMutex;
    quint32 sampleLookupTolerance = 0;
    const char* lastBlockerFunction = "";

private:
    friend class ChunkListLocker;

    struct Unregistered {};
    // A track the chunk registry does not hear of: the object a record is read into while the
    // reading track holds its chunk-list lock (the registry's lock comes before it).
    explicit Track(Unregistered);

    void initialise();
    void setTrackScaleFactor();
    void parseAndStoreScalars(const QByteArray& data, const quint32* sampleCounters, quint64* offsets,
                              int count);
    void parseAndStoreVectors(const QByteArray& data, const quint32* sampleCounters, quint64* offsets,
                              int count);
    template <class V, class AddOne, class AddRun>
    void addSamples(const quint32* sampleNumbers, const V* values, int count, AddOne addOne, AddRun addRun);
    // The chunk a new sample goes to: the current chunk, or the chunk whose first sample
    // number it is (so that two chunks never share a key); null when that chunk is unreadable.
    TrackChunk* chunkForNewSample(quint32 sampleNumber);
    void afterSampleAdded(TrackChunk* chunk, bool full);
    void firstWrite();
    // Ends the track's hold on the current chunk; an empty one, which no map holds, goes.
    void dropCurrentChunk();
    void deleteAllChunks();
    bool holdsChunk(TrackChunk* chunk) const;
    // Removes samples from one chunk and saves it, or erases it when it is empty.
    void removeFromChunk(TrackChunk* chunk, quint32 fromSample, quint32 toSample);
    // The chunk whose range covers n: the greatest key not above n (null when none).
    TrackChunk* coveringChunk(quint32 sampleNumber) const;
    // As coveringChunk, but only when n is not above the chunk's last sample number.
    TrackChunk* coveringChunkWithin(quint32 sampleNumber) const;
    // The chunk that holds sample n: where chunk files of older runs overlap, the covering
    // chunk that has it (else the covering one).
    TrackChunk* chunkHolding(quint32 sampleNumber);
    // A chunk for a late sample that no stored chunk can take; it joins the track with it.
    TrackChunk* newGapChunk();
    template <class Pairs, class Read>
    Pairs collectPairs(quint32 minSample, quint32 maxSample, Read read,
                       const std::function<bool()>* stopped = nullptr);
    QString chunkFolder();
    void readRecord(QDataStream& stream);
    void takeOver(Track& from);
    void finishLoading(Track* target);

    qint64 loadedVersion = 0;
    bool registered = false;
    // Chunks emptied by removals: out of the maps, deleted with the others, since callers may
    // still hold them from getTrackChunks().
    QList<TrackChunk*> retiredChunks;
};

// Holds a track's chunk-list lock for one scope and records who took it.
class ChunkListLocker
{
public:
    ChunkListLocker(Track* track, const char* caller) : track(track) { track->doLogLock(caller); }
    ~ChunkListLocker() { track->chunkListMutex.unlock(); }
    ChunkListLocker(const ChunkListLocker&) = delete;
    ChunkListLocker& operator=(const ChunkListLocker&) = delete;

private:
    Track* track;
};
