// Reading a large WebDAV folder listing into sorted items, against the XML parse alone (the
// floor any reader of the multistatus body must pay); and the natural order of the items,
// against a plain sort of the same names.
#include "Communication/Network/webdav/QWebdavDirParser.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>

namespace {
// Number of response elements in the generated listing; the parse and DOM benchmarks also multiply
// their iteration count by it to report items processed.
constexpr int kEntries = 5000;

QByteArray listing()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
    for (int i = 0; i < kEntries; ++i) {
        // Multiplying the index and taking the remainder scrambles the names so they do not follow
        // index order, which leaves the sorts real work; for i = 1 the remainder is 2654435761 %
        // 100000 = 35761, written in hex as "8bb1.zip".
        const QByteArray name = QByteArray::number(quint64(i) * 2654435761u % 100000, 16) + ".zip";
        xml += "<D:response><D:href>/remote.php/webdav/Data/" + name + "</D:href><D:propstat><D:prop>"
               "<D:getlastmodified>Mon, 07 Jan 2019 10:15:30 GMT</D:getlastmodified>"
               "<D:getcontentlength>" + QByteArray::number(i * 97) + "</D:getcontentlength>"
               "<D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    }
    return xml + "</D:multistatus>\n";
}

// Re-declares the base's parseMultiResponse under public access so the benchmarks can call it on a
// whole multistatus body.
class BenchParser : public QWebdavDirParser
{
public:
    using QWebdavDirParser::parseMultiResponse;
};

void BM_ParseListing(benchmark::State& state)
{
    const QByteArray xml = listing();
    for (auto _ : state) {
        // A new parser on each pass, so every iteration starts from an empty parser and reads all
        // kEntries responses.
        BenchParser parser;
        parser.parseMultiResponse(xml);
        benchmark::DoNotOptimize(parser.getList().size());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_DomOnlyBaseline(benchmark::State& state)
{
    const QByteArray xml = listing();
    for (auto _ : state) {
        QDomDocument document;
        // The second argument turns on namespace processing, which the D: prefixes in the body
        // need.
        benchmark::DoNotOptimize(document.setContent(xml, true));
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

QList<QWebdavItem> items()
{
    BenchParser parser;
    parser.parseMultiResponse(listing());
    QList<QWebdavItem> list = parser.getList();
    // Reversing makes the sort input differ from the order the parser returned.
    std::reverse(list.begin(), list.end());
    return list;
}

void BM_NaturalSortItems(benchmark::State& state)
{
    const QList<QWebdavItem> unsorted = items();
    for (auto _ : state) {
        QList<QWebdavItem> list = unsorted;
        // Uses QWebdavItem's own operator<, the natural order being measured.
        std::sort(list.begin(), list.end());
        benchmark::DoNotOptimize(list.first().name());
    }
    state.SetItemsProcessed(state.iterations() * unsorted.size());
}

void BM_PlainSortNamesBaseline(benchmark::State& state)
{
    QStringList unsorted;
    // Names taken from the same reversed items, so both sorts start from the same order.
    for (const QWebdavItem& item : items())
        unsorted.append(item.name());
    for (auto _ : state) {
        QStringList list = unsorted;
        std::sort(list.begin(), list.end());
        benchmark::DoNotOptimize(list.first());
    }
    state.SetItemsProcessed(state.iterations() * unsorted.size());
}
} // namespace

BENCHMARK(BM_ParseListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomOnlyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaturalSortItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSortNamesBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
