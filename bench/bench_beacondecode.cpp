// Decoding of beacon datagrams by the receiver's bounded reader, against Qt's own data-stream
// reader on the same bytes (which does not stop at a malformed length).
#include "Proximity/BeaconReceiver.h"

#include <QByteArray>
#include <QDataStream>

#include <benchmark/benchmark.h>

namespace {
QByteArray datagram()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << QStringLiteral("192.168.1.30") << qint64(1600000000000) << QStringLiteral("AC:23:3F:A1:B2:C3")
        << qint8(-60);
    return bytes;
}

void BM_BeaconReader(benchmark::State& state)
{
    const QByteArray bytes = datagram();
    BeaconReceiver::Beacon beacon;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BeaconReceiver::decodeBeacon(bytes, beacon));
        benchmark::DoNotOptimize(beacon.RSSI);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_DataStreamBaseline(benchmark::State& state)
{
    const QByteArray bytes = datagram();
    for (auto _ : state) {
        QDataStream in(bytes);
        QString anchor, tag;
        qint64 timeStamp = 0;
        qint8 rssi = 0;
        in >> anchor >> timeStamp >> tag >> rssi;
        benchmark::DoNotOptimize(rssi);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
} // namespace

BENCHMARK(BM_BeaconReader);
BENCHMARK(BM_DataStreamBaseline);
BENCHMARK_MAIN();
