/*
 * Ties the relay to its owner, and on destruction detaches it before cancelling the worker.
 */
#include "ui/dialogs/BackgroundCall.h"

BackgroundCall::BackgroundCall(QObject* owner) : relay_(std::make_shared<Relay>()) { relay_->owner = owner; }

BackgroundCall::~BackgroundCall()
{
    {
        std::lock_guard lock(relay_->mutex);
        relay_->owner = nullptr;
    }
    DialogWorkers::Cancel(cancel_);
}
