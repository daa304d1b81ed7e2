/*
 * Runs one work at a time on a QThread made by each start(), and hands the work's requests to this
 * object's thread through queued calls. call() and the destructor share mutex_, answered_ and
 * closing_, so a work waiting for an answer is woken by the answer or by the job closing.
 */
#include "background_job.h"

#include <QThread>

#include <memory>

namespace phpegen {

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
    if (!thread_)
        return;
    cancel();
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, so a call() waiting on answered_ sees it and returns false before
        // wait() joins the thread.
        closing_ = true;
    }
    answered_.notify_all();
    thread_->wait();
    delete thread_;
}

bool BackgroundJob::start(std::function<void()> work) {
    if (thread_)
        return false;
    cancelled_ = false;
    thread_ = QThread::create(std::move(work));
    // Emitted on the job's thread; taken on the window's, once the work has returned.
    connect(thread_, &QThread::finished, this, &BackgroundJob::ended, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void BackgroundJob::ended() {
    thread_->wait();
    delete thread_;
    // Cleared only after the thread is deleted, so running() turns false and start() may begin a
    // new work.
    thread_ = nullptr;
    emit finished();
}

void BackgroundJob::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool BackgroundJob::call(const std::function<void()>& fn) {
    struct Answer {
        bool done = false;
    };
    // Shared, so the queued lambda still holds the answer if call() has already returned through
    // closing_.
    const auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        this,
        [this, answer, &fn] {
            fn();
            {
                const std::lock_guard lock(mutex_);
                answer->done = true;
            }
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    // closing_ frees the work when the destructor runs before the lambda has.
    answered_.wait(lock, [&] { return answer->done || closing_; });
    return answer->done;
}

} // namespace phpegen
