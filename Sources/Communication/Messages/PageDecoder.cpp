#include "Communication/Messages/PageDecoder.h"

#include <QThread>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
// Nice steps the decoder thread takes below the threads that start it. The link and the thread
// that cuts frames and asks for the next burst each run a little per read; a decoder that has
// pages to store is always ready to run, and on a busy machine their wake-ups would otherwise
// wait behind its time slices. The backlog bound keeps it from falling behind for good.
constexpr int kDecoderNiceSteps = 5;

void yieldToLink()
{
#ifdef Q_OS_LINUX
    // On Linux the nice value belongs to the thread.
    const auto tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, qMin(nice + kDecoderNiceSteps, 19));
#endif
}
} // namespace

PageDecoder::PageDecoder(Decode decode) : decode(std::move(decode)) {}

PageDecoder::~PageDecoder()
{
    stop();
}

void PageDecoder::push(const QByteArray& data, int start)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        pages.push_back(Page{data, start});
    }
    if (!thread) {
        thread = QThread::create([this]() { run(); });
        thread->setObjectName(QStringLiteral("PageDecoder"));
        thread->start();
    }
    wake.notify_one();
}

void PageDecoder::waitForBacklog(int limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    drained.wait(lock, [this, limit]() {
        return stopped || int(pages.size()) + (decoding ? 1 : 0) <= limit;
    });
}

int PageDecoder::backlog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(pages.size()) + (decoding ? 1 : 0);
}

bool PageDecoder::lastResult() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastDecoded;
}

void PageDecoder::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        pages.clear();
    }
    wake.notify_all();
    drained.notify_all();
    if (thread) {
        thread->wait();
        delete thread;
        thread = nullptr;
    }
}

void PageDecoder::run()
{
    yieldToLink();
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        wake.wait(lock, [this]() { return stopped || !pages.empty(); });
        if (stopped)
            return;
        Page page = std::move(pages.front());
        pages.pop_front();
        decoding = true;
        lock.unlock();
        const bool stored = decode(page.data, page.start);
        page.data = QByteArray(); // released here, not under the lock
        lock.lock();
        decoding = false;
        lastDecoded = stored;
        drained.notify_all();
    }
}
