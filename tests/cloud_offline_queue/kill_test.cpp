// A process killed at any instant while it queues and updates operations leaves a queue file that
// parses and holds every change that had been answered.
#include "cloud/offline_queue/offline_queue.h"
#include "queue_fixture.h"

#include <fcntl.h>
#include <map>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace oq = tobrel::cloud::offline_queue;

namespace {

using KilledQueue = tobrel::testing::OfflineCommands;

// The statuses each operation goes through after it was queued, in order.
const std::vector<std::string> STEPS = {"pending", "processing", "failed", "completed"};

TEST_F(KilledQueue, FileAlwaysParsesAndHoldsEveryAnsweredChange) {
    std::mt19937 rng(20261215);
    std::map<int, std::pair<std::string, std::size_t>> acked; // round -> id, index of the last answered step
    int next_round = 0;
    int killed_with_answers = 0;
    std::size_t kills_since_reset = 0;
    for (int kill = 0; kill < 100; ++kill) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // Each answered command is reported as one line before the next command starts.
            for (int round = next_round;; ++round) {
                const auto r =
                    call("offline_queue_operation",
                         R"({"operationType":"update_element","boardId":"b","elementId":"e)" +
                             std::to_string(round) + R"(","data":{"round":)" + std::to_string(round) + "}}");
                if (!r.ok)
                    std::_Exit(2);
                const std::string id = r.body.substr(1, r.body.size() - 2);
                std::string line = "Q " + std::to_string(round) + " " + id + "\n";
                if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    std::_Exit(3);
                for (std::size_t s = 1; s < STEPS.size(); ++s) {
                    const auto u = call("offline_update_operation_status",
                                        R"({"operationId":")" + id + R"(","status":")" + STEPS[s] + R"("})");
                    if (!u.ok)
                        std::_Exit(4);
                    line = "S " + std::to_string(round) + " " + std::to_string(s) + "\n";
                    if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                        std::_Exit(3);
                }
            }
        }
        ::close(fds[1]);
        // The kill comes at a random instant after the child's first answer, so every round
        // has work in flight however slow the disk is today.
        std::string reports;
        char buf[4096];
        while (reports.find('\n') == std::string::npos) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            reports.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            reports.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        std::istringstream in(reports);
        std::string line;
        int answered = 0;
        while (std::getline(in, line)) {
            if (in.eof())
                break; // a line cut by the kill was not a complete report
            std::istringstream f(line);
            std::string kind, id;
            int round;
            std::size_t step;
            f >> kind >> round;
            if (kind == "Q") {
                f >> id;
                acked[round] = {id, 0};
            } else {
                f >> step;
                acked[round].second = step;
            }
            next_round = std::max(next_round, round + 1);
            ++answered;
        }
        killed_with_answers += answered > 0;
        // A command may have been written and killed before it answered: its round is skipped.
        ++next_round;
        ++kills_since_reset;

        if (!fs::exists(queue_file())) {
            ASSERT_TRUE(acked.empty()) << "kill " << kill << ": answered changes but no file";
            continue;
        }
        auto q = oq::parse_offline_queue(tobrel::testing::read_file(queue_file()));
        ASSERT_TRUE(q.ok()) << "kill " << kill << ": " << q.error();
        std::map<std::string, std::string> in_file;
        for (const auto& op : q->operations)
            in_file[op.id] = std::string(oq::operation_status_text(op.status));
        for (const auto& [round, last] : acked) {
            const auto it = in_file.find(last.first);
            ASSERT_NE(it, in_file.end()) << "kill " << kill << ": answered round " << round << " is gone";
            // The answered status, or the next one when its command was saved but killed before answering.
            const bool next_ok = last.second + 1 < STEPS.size() && it->second == STEPS[last.second + 1];
            ASSERT_TRUE(it->second == STEPS[last.second] || next_ok)
                << "kill " << kill << " round " << round << ": " << it->second << " after "
                << STEPS[last.second];
        }
        // Beyond the answered ones, at most one queued but not answered per kill.
        ASSERT_LE(q->operations.size(), acked.size() + kills_since_reset);
        if (q->operations.size() > 800) { // stay below the queue's limit
            fs::remove(queue_file());
            acked.clear();
            kills_since_reset = 0;
        }
    }
    EXPECT_EQ(killed_with_answers, 100);
}

} // namespace
