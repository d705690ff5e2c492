// What the tests of two people saving one record share: another
// connection's save in flight, and two saves released at one instant.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/ServerController.h"
#include "tests/pages/PageTestSupport.h"

namespace ks::pagetest {

// Another connection's transaction that has changed a row and holds it
// until Commit, as a save in flight does.
class TSaveInFlight {
public:
    explicit TSaveInFlight(const std::string& update, const std::vector<TVariant>& values) {
        connection_.ConnectionDefName = "BaseGlob";
        connection_.Open(CurrentServerController()->FDManager);
        connection_.StartTransaction();
        connection_.ExecSQL(update, values);
    }
    void Commit() { connection_.Commit(); }

private:
    TFDConnection connection_;
};

// Runs save in a thread of its own, waits until its write (the procedure
// named) waits for the row that inFlight holds, then commits inFlight and
// lets save finish.
inline void SaveAgainstInFlight(TSaveInFlight& inFlight, const std::string& procedure,
                                const std::function<void()>& save) {
    std::thread saving(save);
    bool waiting = false;
    for (int i = 0; i < 400 && !waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        waiting = SqlInt("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND wait_event_type = 'Lock' AND query ILIKE '%' || :procedure || '%'",
                         {procedure}) > 0;
    }
    inFlight.Commit();
    saving.join();
    EXPECT_TRUE(waiting) << "the save never waited for the row";
}

// Runs both saves, each in a thread of its own, released together.
inline void AtTheSameInstant(const std::function<void()>& first, const std::function<void()>& second) {
    std::latch start(2);
    std::thread a([&] {
        start.arrive_and_wait();
        first();
    });
    std::thread b([&] {
        start.arrive_and_wait();
        second();
    });
    a.join();
    b.join();
}

}  // namespace ks::pagetest
