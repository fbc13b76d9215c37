#pragma once
// The way back from the worker's threads to a model on its GUI thread: a copyable handle through
// which any thread posts a one-shot function that later runs on the model's thread, and which
// stays safe to use after the model is gone.

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace ferndocket {

enum class PostStatus { Queued, ObjectDestroyed, InvokeFailed };

// Shared by a model and every handle to it. `object` is the live model or null once the model's
// destructor has begun; it changes only under the write lock.
template <class Model>
struct GuardedModelPointer {
    std::shared_mutex lock;
    Model* object = nullptr;
    QObject* context = nullptr;  // the same object as Qt sees it: the target of queued calls
};

template <class Model>
class ModelThreadHandle {
public:
    explicit ModelThreadHandle(std::shared_ptr<GuardedModelPointer<Model>> guarded)
        : guarded_(std::move(guarded)) {}

    // Hands `function` (called with the model) to the model's thread. The read lock is held from
    // the null test until Qt has the call, so the model cannot go away in between.
    template <class Function>
    PostStatus queue(Function function) const {
        std::shared_lock lock(guarded_->lock);
        if (guarded_->object == nullptr) return PostStatus::ObjectDestroyed;
        auto call = [guarded = guarded_, function = std::move(function)]() mutable {
            std::shared_lock delivery_lock(guarded->lock);
            if (guarded->object == nullptr) {
                qWarning("Could not call the function pointer as object has been destroyed");
                return;
            }
            function(*guarded->object);
        };
        const bool accepted =
            QMetaObject::invokeMethod(guarded_->context, std::move(call), Qt::QueuedConnection);
        return accepted ? PostStatus::Queued : PostStatus::InvokeFailed;
    }

private:
    std::shared_ptr<GuardedModelPointer<Model>> guarded_;
};

// Held by a model: creates the guarded pointer and clears it when the model is destroyed.
template <class Model>
class ModelGuard {
public:
    ModelGuard(Model* model, QObject* context)
        : guarded_(std::make_shared<GuardedModelPointer<Model>>()) {
        guarded_->object = model;
        guarded_->context = context;
    }
    ModelGuard(const ModelGuard&) = delete;
    ModelGuard& operator=(const ModelGuard&) = delete;
    ~ModelGuard() { clear(); }

    // Called first thing in the model's destructor; waits for threads that are posting.
    void clear() {
        std::unique_lock lock(guarded_->lock);
        guarded_->object = nullptr;
    }

    [[nodiscard]] ModelThreadHandle<Model> thread_handle() const {
        return ModelThreadHandle<Model>(guarded_);
    }

private:
    std::shared_ptr<GuardedModelPointer<Model>> guarded_;
};

}  // namespace ferndocket
