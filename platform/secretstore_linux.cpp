#include "platform/secretstore.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <future>
#include <utility>

namespace platform {

namespace {

enum class Operation { read, write, remove };

SecretResult resultOf(Operation operation, const QKeychain::Job &job) {
    SecretResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.status = SecretResult::Status::ok;
        if (operation == Operation::read) {
            const QByteArray bytes = static_cast<const QKeychain::ReadPasswordJob &>(job).binaryData();
            result.secret.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        break;
    case QKeychain::EntryNotFound:
        // Nothing to remove is as good as removed.
        result.status = operation == Operation::remove ? SecretResult::Status::ok : SecretResult::Status::notFound;
        break;
    default:
        result.status = SecretResult::Status::failed;
        result.reason = job.errorString().toStdString();
        if (result.reason.empty())
            result.reason = "the secret store refused (error " + std::to_string(job.error()) + ")";
        break;
    }
    return result;
}

// Every store's jobs run on one thread with its own event loop, which carries their D-Bus
// traffic whatever the callers' threads are doing (waiting for the answer, above all). One for
// the whole process, because the Secret Service library keeps one connection to the service,
// tied to the thread that first used it; it lives until the process ends.
QObject *storeContext() {
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("secret store"));
        auto *object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

class KeychainStore final : public SecretStore {
public:
    KeychainStore(const std::string &service, std::chrono::milliseconds limit)
        : m_service(QString::fromStdString(service)), m_limit(limit), m_context(storeContext()) {}

    SecretResult read(const std::string &key) override { return wait(Operation::read, key, {}); }
    SecretResult write(const std::string &key, const std::string &secret) override {
        return wait(Operation::write, key, secret);
    }
    SecretResult remove(const std::string &key) override { return wait(Operation::remove, key, {}); }

    void readInBackground(const std::string &key, std::function<void(SecretResult)> done) override {
        start(Operation::read, key, {}, std::move(done));
    }

private:
    // Runs `done` once: with the job's answer, or with a failure when the limit passes first.
    void start(Operation operation, const std::string &key, const std::string &secret,
               std::function<void(SecretResult)> done) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto finish = [answered, done = std::move(done)](SecretResult result) {
            if (!answered->exchange(true))
                done(std::move(result));
        };
        const QString service = m_service;
        const auto limit = m_limit;
        const bool queued = QMetaObject::invokeMethod(
            m_context,
            [context = m_context, operation, service, key = QString::fromStdString(key),
             secret = QByteArray::fromStdString(secret), limit, finish] {
                QKeychain::Job *job = nullptr;
                if (operation == Operation::read) {
                    job = new QKeychain::ReadPasswordJob(service, context);
                } else if (operation == Operation::write) {
                    auto *writing = new QKeychain::WritePasswordJob(service, context);
                    writing->setBinaryData(secret);
                    job = writing;
                } else {
                    job = new QKeychain::DeletePasswordJob(service, context);
                }
                // Never a plain file instead of the store: the caller decides what happens then.
                job->setInsecureFallback(false);
                job->setAutoDelete(true);
                job->setKey(key);
                QObject::connect(job, &QKeychain::Job::finished, context,
                                 [operation, finish](QKeychain::Job *done) { finish(resultOf(operation, *done)); });
                QTimer::singleShot(limit, context, [finish, limit] {
                    SecretResult late;
                    late.reason = "the secret store did not answer within " + std::to_string(limit.count()) + " ms";
                    finish(std::move(late));
                });
                job->start();
            },
            Qt::QueuedConnection);
        if (!queued) {
            SecretResult gone;
            gone.reason = "the secret store is closed";
            finish(std::move(gone));
        }
    }

    SecretResult wait(Operation operation, const std::string &key, const std::string &secret) {
        if (QThread::currentThread() == m_context->thread()) {
            SecretResult refused;
            refused.reason = "a wait for the secret store on its own thread";
            return refused;
        }
        auto promise = std::make_shared<std::promise<SecretResult>>();
        std::future<SecretResult> answer = promise->get_future();
        start(operation, key, secret, [promise](SecretResult result) { promise->set_value(std::move(result)); });
        // The store's own timer ends the wait; the margin covers a thread that could not run it.
        if (answer.wait_for(m_limit + std::chrono::seconds(1)) != std::future_status::ready) {
            SecretResult late;
            late.reason = "the secret store did not answer in time";
            return late;
        }
        return answer.get();
    }

    QString m_service;
    std::chrono::milliseconds m_limit;
    QObject *m_context;
};

} // namespace

std::shared_ptr<SecretStore> openDesktopSecretStore(const std::string &service, std::chrono::milliseconds limit) {
    return std::make_shared<KeychainStore>(service, limit);
}

} // namespace platform
