// This file implements the shared store threads.
#include "store/StorePool.h"

#include <algorithm>

#include <QThread>

namespace tr {

// Event-loop threads start here, and a group number picks one by remainder until the destructor
// ends them.
StorePool::StorePool(int threads)
{
    for (int i = 0; i < std::max(1, threads); ++i) {
        auto t = std::make_unique<QThread>();
        t->setObjectName(QStringLiteral("store%1").arg(i));
        t->start();
        m_threads.push_back(std::move(t));
    }
}

StorePool::~StorePool()
{
    for (auto& t : m_threads) {
        t->quit();
        // quit() only asks the event loop to end; destroying a QThread that still runs aborts the
        // program.
        t->wait();
    }
}

QThread* StorePool::threadFor(int group) const
{
    const int n = int(m_threads.size());
    // The second remainder keeps a negative group in range: with 4 threads, -1 gives (-1 + 4) % 4
    // = 3.
    return m_threads[size_t(((group % n) + n) % n)].get();
}

} // namespace tr
