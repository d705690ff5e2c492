// The connections lent to requests without a connection of their own.
#include "platform/db/DB.h"

namespace ks {

TFDConnectionPool::TFDConnectionPool(const TFDManager& manager, std::string connectionDefName, int size)
    : manager_(manager), connectionDefName_(std::move(connectionDefName)), size_(std::max(size, 1)) {}

TFDConnectionPool::~TFDConnectionPool() = default;

std::unique_ptr<TFDConnection> TFDConnectionPool::Acquire(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!returned_.wait_for(lock, wait, [this] { return lent_ < size_; })) return nullptr;
    ++lent_;
    if (!idle_.empty()) {
        std::unique_ptr<TFDConnection> connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
    }
    lock.unlock();
    // Connecting takes a round trip or more: outside the lock, the slot held.
    auto connection = std::make_unique<TFDConnection>();
    connection->ConnectionDefName = connectionDefName_;
    connection->Name = connectionDefName_ + "Pool";
    try {
        connection->Open(manager_);
    } catch (...) {
        lock.lock();
        --lent_;
        lock.unlock();
        returned_.notify_one();
        throw;
    }
    return connection;
}

void TFDConnectionPool::Release(std::unique_ptr<TFDConnection> connection) {
    if (connection) {
        try {
            connection->Rollback();
        } catch (...) {
            connection.reset();
        }
    }
    {
        std::lock_guard lock(mutex_);
        --lent_;
        // A connection that broke is dropped; its slot opens a new one when needed.
        if (connection && connection->Connected()) idle_.push_back(std::move(connection));
    }
    returned_.notify_one();
}

int TFDConnectionPool::Lent() const {
    std::lock_guard lock(mutex_);
    return lent_;
}

int TFDConnectionPool::Created() const {
    std::lock_guard lock(mutex_);
    return lent_ + static_cast<int>(idle_.size());
}

}  // namespace ks
