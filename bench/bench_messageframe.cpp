// Cost of matching and checking a reply frame (a 2048-byte page reply, the largest the
// sensors send) against finding its two tokens alone, and of the scalar field decoder against
// a plain shift loop over the same bytes.
#include "Communication/Messages/Message.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

namespace {
// Four Google Benchmark cases each pair a parser with a bare baseline over the same bytes.
// PageQuery sets its command token, response token and expected length so that tryToParse can be
// timed on a synthetic 2048-byte reply, while the token-scan baseline only locates the start and
// end stream tokens. parseScalarValue is then timed over 1 MiB against a hand-written big-endian
// 16-bit shift loop. The lambda runs during static initialisation, so debug logging is already
// filtered when the first benchmark starts.
const bool quiet = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return true;
}();

class PageQuery : public Message
{
public:
    PageQuery() : Message(QStringLiteral("bench")) {}
    void BeforeComposeHook() override
    {
        commandToken = "<GetFlashPage>";
        responseToken = "<SndFlashPage>";
        expectedDataLength = 2048;
    }
};

QByteArray pageReply()
{
    QByteArray data(2048, '\0');
    // The byte at i is (i * 131) & 0xFF, for example 262 & 255 = 6 at i = 2, so the page is not a
    // run of zeros.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 131) & 0xFF);
    // Reply layout: the start stream token, one zero byte, the response token, 2048 data bytes,
    // then the end stream token.
    return Message::kStartStreamToken + char(0) + "<SndFlashPage>" + data + Message::kEndStreamToken;
}

void BM_PageReplyParse(benchmark::State& state)
{
    const QByteArray reply = pageReply();
    PageQuery query;
    // Composed once, outside the timed loop, so only tryToParse is measured.
    query.Compose();
    for (auto _ : state)
        benchmark::DoNotOptimize(query.tryToParse(reply));
    state.SetBytesProcessed(state.iterations() * reply.size());
}

void BM_TokenScanBaseline(benchmark::State& state)
{
    const QByteArray reply = pageReply();
    for (auto _ : state) {
        const int start = reply.indexOf(Message::kStartStreamToken);
        benchmark::DoNotOptimize(reply.indexOf(Message::kEndStreamToken, start));
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}

QByteArray samples()
{
    QByteArray data(1 << 20, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 37) & 0xFF);
    return data;
}

void BM_ParseScalarValue(benchmark::State& state)
{
    const QByteArray data = samples();
    for (auto _ : state) {
        double sum = 0;
        quint64 index = 0;
        bool ok = true;
        // Each pass ends only when parseScalarValue clears ok.
        while (ok)
            sum += Message::parseScalarValue(2, true, 0.5, data, index, &ok);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_ShiftLoopBaseline(benchmark::State& state)
{
    const QByteArray data = samples();
    const auto* p = reinterpret_cast<const quint8*>(data.constData());
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i + 2 <= data.size(); i += 2)
            sum += qint16(quint16(p[i] << 8 | p[i + 1])) * 0.5;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
} // namespace

BENCHMARK(BM_PageReplyParse);
BENCHMARK(BM_TokenScanBaseline);
BENCHMARK(BM_ParseScalarValue);
BENCHMARK(BM_ShiftLoopBaseline);
BENCHMARK_MAIN();
