// Cost of the interface manager's receive path (buffering, frame cutting, the bound on the
// buffer) for a burst of 40 flash-page replies arriving in 1 KiB chunks, against cutting the
// same chunks at their first end token with nothing else around.
#include "BenchSession.h"
#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Message.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {
// Each reply carries 2048 data bytes and arrives in 1024-byte chunks, so replies span several
// chunks and cuts fall inside frames.
constexpr int kPages = 40;
constexpr int kChunk = 1024;

// Each frame is the start token, a page number byte, the tag, 2048 patterned bytes and the end
// token. All frames are joined, then split into kChunk pieces, and the last piece is shorter if
// the total is not a multiple.
QList<QByteArray> pageBurstChunks()
{
    QByteArray burst;
    for (int page = 0; page < kPages; ++page) {
        QByteArray data(2048, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = char((i * 131 + page) & 0xFF);
        burst += Message::kStartStreamToken + char(page) + "<SndFlashPage>" + data
                 + Message::kEndStreamToken;
    }
    QList<QByteArray> chunks;
    for (int at = 0; at < burst.size(); at += kChunk)
        chunks << burst.mid(at, kChunk);
    return chunks;
}

int totalSize(const QList<QByteArray>& chunks)
{
    int size = 0;
    for (const QByteArray& chunk : chunks)
        size += chunk.size();
    return size;
}

// Set in main to the manager on its stack before the benchmarks run, and cleared after them. The
// benchmark functions assume it is set.
InterfaceManager* manager = nullptr;

void BM_ReceivePath(benchmark::State& state)
{
    const QList<QByteArray> chunks = pageBurstChunks();
    const QString link = QStringLiteral("bench");
    // Every iteration feeds the whole burst through the receive path, so the bytes processed are
    // the burst size per iteration.
    for (auto _ : state)
        for (const QByteArray& chunk : chunks)
            benchmark::DoNotOptimize(manager->transferDataFromInterface(link, chunk));
    state.SetBytesProcessed(state.iterations() * totalSize(chunks));
}

void BM_FirstEndTokenCutBaseline(benchmark::State& state)
{
    const QList<QByteArray> chunks = pageBurstChunks();
    QByteArray buffer;
    for (auto _ : state) {
        for (const QByteArray& chunk : chunks) {
            buffer += chunk;
            // Cuts at the first end token even if it lies before the start token, and drops
            // everything up to it. There is no bound on the buffer and no parsing.
            while (true) {
                const int start = buffer.indexOf(Message::kStartStreamToken);
                const int end = buffer.indexOf(Message::kEndStreamToken);
                if (start < 0 || end < 0)
                    break;
                benchmark::DoNotOptimize(buffer.left(end + Message::kEndStreamToken.size()));
                buffer.remove(0, end + Message::kEndStreamToken.size());
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * totalSize(chunks));
}
} // namespace

BENCHMARK(BM_ReceivePath);
BENCHMARK(BM_FirstEndTokenCutBaseline);

int main(int argc, char** argv)
{
    BenchSession session;
    QCoreApplication app(argc, argv);
    session.start();
    // The communication logs have a benchmark of their own.
    for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
        Helper::getInstance()->setSetting(QString::fromLatin1(key), false);
    // Scanning is stopped so that only the benchmark's transfers reach the manager.
    InterfaceManager links;
    links.stopScan();
    manager = &links;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    manager = nullptr;
    return 0;
}
