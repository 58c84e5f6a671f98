// Cost of logging received chunks in the communication logs (each entry written unbuffered to
// the combined and the incoming log, then "||||"), against one buffered write of the same bytes
// per log file (the raw disk write any log must pay).
#include "Datalayer/Store.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
constexpr int chunkSize = 64;
constexpr int chunksPerRound = 1000;
const QByteArray separator("||||");

QByteArray chunk()
{
    QByteArray bytes(chunkSize, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 37 + 11) & 0xFF);
    return bytes;
}

void writeEntry(QDataStream* log, const QByteArray& bytes)
{
    log->writeRawData(bytes.constData(), bytes.size());
    log->writeRawData(separator.constData(), separator.size());
}

void BM_CommLogEntries(benchmark::State& state)
{
    const QByteArray bytes = chunk();
    Store* store = Store::instance();
    const QString link = QStringLiteral("ttyUSB0");
    for (auto _ : state) {
        for (int i = 0; i < chunksPerRound; ++i) {
            writeEntry(store->commLog(link), bytes);
            writeEntry(store->commLogIn(link), bytes);
        }
    }
    store->closeCommLogs(link);
    state.SetBytesProcessed(state.iterations() * chunksPerRound * 2 * (chunkSize + separator.size()));
}

void BM_BufferedFileBaseline(benchmark::State& state)
{
    const QByteArray bytes = chunk();
    QByteArray round;
    for (int i = 0; i < chunksPerRound; ++i)
        round += bytes + separator;
    QFile combined(Store::commLogFolder() + QStringLiteral("baseline-combined.dat"));
    QFile incoming(Store::commLogFolder() + QStringLiteral("baseline-incoming.dat"));
    if (!combined.open(QIODevice::WriteOnly) || !incoming.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot open the baseline files");
        return;
    }
    for (auto _ : state) {
        combined.write(round);
        incoming.write(round);
        combined.flush();
        incoming.flush();
    }
    state.SetBytesProcessed(state.iterations() * 2 * round.size());
}
} // namespace

BENCHMARK(BM_CommLogEntries);
BENCHMARK(BM_BufferedFileBaseline);

int main(int argc, char** argv)
{
    // The session folder, and so the logs, go below a throw-away home.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DOCUMENTS_DIR", QFile::encodeName(home.filePath(QStringLiteral("Documents"))));
    QDir().mkpath(Store::commLogFolder());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Store::drop();
    return 0;
}
