// Cost of the guarded reader of stored attribute maps against Qt's own reader of the same
// bytes (which trusts every stored count).
#include "Datalayer/RecordStream.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QStringList>

namespace {
// Two hundred entries under zero-padded keys, cycling through int, string, double, string list,
// and a list of an int and a UTC date-time, serialised with QDataStream's default version.
QByteArray attributeMap()
{
    QVariantMap map;
    for (int i = 0; i < 200; ++i) {
        const QString key = QStringLiteral("Attribute%1").arg(i, 3, 10, QLatin1Char('0'));
        switch (i % 5) {
        case 0: map.insert(key, i); break;
        case 1: map.insert(key, QStringLiteral("value %1").arg(i)); break;
        case 2: map.insert(key, i * 0.5); break;
        case 3: map.insert(key, QStringList{QStringLiteral("a"), QStringLiteral("b")}); break;
        default: map.insert(key, QVariantList{i, QDateTime::fromSecsSinceEpoch(i, Qt::UTC)}); break;
        }
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    return bytes;
}

void BM_GuardedVariantMap(benchmark::State& state)
{
    const QByteArray bytes = attributeMap();
    for (auto _ : state) {
        QDataStream in(bytes);
        QVariantMap map;
        // A fresh stream and map are made each iteration in both benchmarks. The result and the
        // map both go to DoNotOptimize so the read cannot be dropped.
        benchmark::DoNotOptimize(RecordStream::readVariantMap(in, map));
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_QtVariantMapBaseline(benchmark::State& state)
{
    const QByteArray bytes = attributeMap();
    for (auto _ : state) {
        QDataStream in(bytes);
        QVariantMap map;
        in >> map;
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
} // namespace

BENCHMARK(BM_GuardedVariantMap);
BENCHMARK(BM_QtVariantMapBaseline);
BENCHMARK_MAIN();
