// This file declares the store threads that many meters share: a few
// threads, each hosting the stores (and their own connections) of several
// meters, so that the threads of a program do not grow with its meters.
#pragma once

#include <memory>
#include <vector>

class QThread;

namespace tr {

class StorePool {
public:
    // Starts threads threads (at least one).
    explicit StorePool(int threads);
    // Ends the threads; every store placed on them must be gone first.
    ~StorePool();
    StorePool(const StorePool&) = delete;
    StorePool& operator=(const StorePool&) = delete;

    // The thread that hosts the stores of group (a line, say): groups beyond
    // the pool's size share its threads in turn.
    QThread* threadFor(int group) const;
    int size() const { return int(m_threads.size()); }

private:
    std::vector<std::unique_ptr<QThread>> m_threads;
};

} // namespace tr
