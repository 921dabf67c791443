// The download wrapper against the local test server: stop requests from
// another thread (before the first report, twice, with no download, racing
// the end), reports to a window coalesced with the last one delivered, a
// download without a window, and one download at a time per object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "downloadfile.h"
#include "xlog.h"

namespace {

using Clock = std::chrono::steady_clock;

// A window: records every report it receives and frees it, as a window's
// idle callback does.
struct Window {
    struct Report {
        long long nLen, nTotal;
        int nCurl, nHttp;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Report> reports;
    std::atomic<int> nCount{0};
    SharedData data{this, nullptr};
    CallbackParam param{&data, &Window::Receive};

    static void Receive(SharedData* pShared) {
        auto* self = static_cast<Window*>(pShared->pvoid);
        const CurDownloadInfo* p = pShared->doanloadparam;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->reports.push_back({p->llCurDownloadLen, p->llTotalFileLen, p->curlcode, p->httpcode, Clock::now()});
        }
        ++self->nCount;
        delete pShared->doanloadparam;
        delete pShared;
    }
};

class DownloadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.ok());
        ASSERT_TRUE(xlog_init(m_dir.file("log").c_str(), "log", true, ""));
    }
    void TearDown() override { xlog_close(); }

    std::string FlowLog() const { return testsupport::ReadFolder(m_dir.file("log")); }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    testsupport::ScratchDir m_dir{"downloadfile"};
    const std::string m_strTarget = m_dir.file("dl");
    tuvktest::TestHttpServer m_server;
};

}  // namespace

// A stop posted from another thread as the download starts ends it with 2,
// before its first report or just after; the endless body ends only so.
TEST_F(DownloadFileTest, StopFromAnotherThreadEndsTheDownload) {
    Cdownloadfile download;
    Window window;
    std::atomic<bool> bDone{false};
    std::thread stopper([&] {
        while (!bDone) {
            download.StopDownlaod();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = Clock::now();
    const int nResult =
        download.Download_File(m_server.Url("/slow/endless.bin?rate=2000").c_str(), m_strTarget.c_str(), &window.param);
    bDone = true;
    stopper.join();
    EXPECT_EQ(nResult, 2);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // Many tokens were posted; the download was stopped once.
    EXPECT_EQ(Count(FlowLog(), "终止当前下载内容"), 1u) << FlowLog();
    EXPECT_NE(FlowLog().find("下载失败: curlcode: 42"), std::string::npos) << FlowLog();
    EXPECT_FALSE(download.m_bInitSem);
}

TEST_F(DownloadFileTest, TwoStopsDuringADownloadActOnce) {
    Cdownloadfile download;
    Window window;
    std::thread stopper([&] {
        while (window.nCount == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        download.StopDownlaod();
        download.StopDownlaod();
    });
    const int nResult =
        download.Download_File(m_server.Url("/slow/endless.bin?rate=2000").c_str(), m_strTarget.c_str(), &window.param);
    stopper.join();
    EXPECT_EQ(nResult, 2);
    EXPECT_EQ(Count(FlowLog(), "终止当前下载内容"), 1u) << FlowLog();
    // The last report reached the window: the aborted transfer's code.
    std::lock_guard<std::mutex> lock(window.mutex);
    ASSERT_FALSE(window.reports.empty());
    EXPECT_EQ(window.reports.back().nCurl, 42);
}

TEST_F(DownloadFileTest, StopWithoutADownloadDoesNothing) {
    Cdownloadfile download;
    download.StopDownlaod();
    download.StopDownlaod();
    // No window: the result and codes are still kept.
    EXPECT_EQ(download.Download_File(m_server.Url("/fixed/a.bin?size=5000").c_str(), m_strTarget.c_str(), nullptr), 0);
    EXPECT_EQ(download.m_nhttpcode, 200);
    EXPECT_EQ(download.m_ncurlcode, 0);
    EXPECT_GE(download.m_lfprogress, 0.0);  // the length may not have been seen yet
    EXPECT_LE(download.m_lfprogress, 1.0);
    EXPECT_EQ(std::filesystem::file_size(m_strTarget + "/a.bin?size=5000"), 5000u);
    EXPECT_EQ(FlowLog().find("终止当前下载内容"), std::string::npos);
    EXPECT_NE(FlowLog().find("下载成功: curlcode: 0, httpcode: 200"), std::string::npos) << FlowLog();
    // A window record without a callback gets nothing either.
    CallbackParam noCallback{nullptr, nullptr};
    EXPECT_EQ(download.Download_File(m_server.Url("/fixed/b.bin?size=100").c_str(), m_strTarget.c_str(), &noCallback), 0);
}

TEST_F(DownloadFileTest, StopsRacingTheEndStayClean) {
    Cdownloadfile download;
    for (int round = 0; round < 40; ++round) {
        Window window;
        std::atomic<bool> bDone{false};
        std::thread stopper([&] {
            while (!bDone) download.StopDownlaod();
        });
        const int nResult = download.Download_File(m_server.Url("/fixed/r.bin?size=" + std::to_string(1000 + round)).c_str(),
                                                   m_strTarget.c_str(), &window.param);
        bDone = true;
        stopper.join();
        ASSERT_TRUE(nResult == 0 || nResult == 2) << nResult;
        ASSERT_FALSE(window.reports.empty());
    }
}

// Several seconds of a slow body: a few dozen reports a second, not one a
// millisecond, and the last carries the whole length.
TEST_F(DownloadFileTest, WindowReportsAreCoalescedAndTheLastArrives) {
    Cdownloadfile download;
    Window window;
    const auto start = Clock::now();
    ASSERT_EQ(download.Download_File(m_server.Url("/slow/s.bin?size=24000&rate=8000").c_str(), m_strTarget.c_str(),
                                     &window.param),
              0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard<std::mutex> lock(window.mutex);
    const double perSecond = window.reports.size() / seconds;
    EXPECT_GE(seconds, 2.5);
    EXPECT_GE(perSecond, 10.0) << window.reports.size() << " in " << seconds << " s";
    EXPECT_LE(perSecond, 40.0) << window.reports.size() << " in " << seconds << " s";
    ASSERT_FALSE(window.reports.empty());
    EXPECT_EQ(window.reports.back().nLen, 24000);
    EXPECT_EQ(window.reports.back().nTotal, 24000);
    EXPECT_EQ(window.reports.back().nHttp, 200);
    EXPECT_DOUBLE_EQ(download.m_lfprogress, 1.0);
    for (size_t i = 1; i < window.reports.size(); ++i) EXPECT_GE(window.reports[i].nLen, window.reports[i - 1].nLen);
}

TEST_F(DownloadFileTest, SecondDownloadOnABusyObjectWaitsForTheFirst) {
    Cdownloadfile download;
    Window first, second;
    Clock::time_point firstEnd, secondStart;
    std::thread a([&] {
        EXPECT_EQ(download.Download_File(m_server.Url("/slow/one.bin?size=3000&rate=3000").c_str(), m_strTarget.c_str(),
                                         &first.param),
                  0);
        firstEnd = Clock::now();
    });
    while (first.nCount == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread b([&] {
        EXPECT_EQ(download.Download_File(m_server.Url("/fixed/two.bin?size=500").c_str(), m_strTarget.c_str(),
                                         &second.param),
                  0);
    });
    a.join();
    b.join();
    ASSERT_FALSE(second.reports.empty());
    EXPECT_GE(second.reports.front().at, firstEnd);
    EXPECT_EQ(second.reports.back().nLen, 500);
    EXPECT_EQ(first.reports.back().nLen, 3000);
}
