// Framing cost of a firmware image into bootloader packets, against copying the same bytes
// into 134-byte frames without a CRC (the floor any framing must pay).
#include "Update/Firmware/USBcommunication.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {
QByteArray image()
{
    QByteArray bytes(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 37 + 11) & 0xFF);
    return bytes;
}

void BM_ComposePackets(benchmark::State& state)
{
    const QByteArray firmware = image();
    for (auto _ : state) {
        for (int offset = 0, block = 1; offset < firmware.size(); offset += 128, ++block)
            benchmark::DoNotOptimize(USBcommunication::composeXModemPacket(
                quint8(block), firmware.mid(offset, 128), false, false));
    }
    state.SetBytesProcessed(state.iterations() * firmware.size());
}

void BM_CopyIntoFramesBaseline(benchmark::State& state)
{
    const QByteArray firmware = image();
    char frame[134] = {};
    for (auto _ : state) {
        for (int offset = 0; offset < firmware.size(); offset += 128) {
            std::memcpy(frame + 4, firmware.constData() + offset, 128);
            benchmark::DoNotOptimize(frame);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * firmware.size());
}
} // namespace

BENCHMARK(BM_ComposePackets);
BENCHMARK(BM_CopyIntoFramesBaseline);
BENCHMARK_MAIN();
