// Long work off the window's thread. A BackgroundJob runs one piece of work at a time on a thread
// of its own, so that the windows repaint, move and resize while it runs. The work hands what the
// window must show to the window's thread: post() for progress (the work goes on at once), call()
// for a question such as a message box (the work waits for the answer). cancel() asks the work to
// stop, which it learns through cancelled(); the job's destructor cancels, frees a work waiting in
// call() and waits for the thread, so that nothing the work uses goes away under it.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class QThread;

namespace phpegen {

class BackgroundJob : public QObject {
    Q_OBJECT

  public:
    explicit BackgroundJob(QObject* parent = nullptr);
    ~BackgroundJob() override;

    // Starts the work on the job's thread; false, and nothing started, while a work runs.
    bool start(std::function<void()> work);
    // From the start until finished() is emitted.
    bool running() const { return thread_ != nullptr; }

    // Asks the running work to stop.
    void cancel() { cancelled_ = true; }
    // For the work, from any thread: whether it was asked to stop.
    bool cancelled() const { return cancelled_; }

    // For the work: runs fn on the window's thread soon; the work goes on.
    void post(std::function<void()> fn);
    // For the work: runs fn on the window's thread and waits until it has returned. False when the
    // job ended first, and fn did not run.
    bool call(const std::function<void()>& fn);

  signals:
    // On the window's thread, once the work has returned.
    void finished();

  private:
    void ended();

    QThread* thread_ = nullptr;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable answered_;
    bool closing_ = false; // the job is being destroyed: calls wait no longer
};

} // namespace phpegen
