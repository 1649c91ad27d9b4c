/*
 * Carries a property change from the SetProperty setter to DoPropertyChanged. TDomainObject's
 * override raises the event through the base class and then forwards the values to the tracker it
 * reaches through a weak reference. Also walks class-info ancestry and defines the root class
 * info.
 */
#include "orm/entity.h"

namespace qx {

TNotifiableObject::~TNotifiableObject() = default;

TMulticastPropertyChangedEvent& TNotifiableObject::OnPropertyChanged()
{
    // An entity that nobody listens to holds only a null pointer here.
    if (!fOnPropertyChanged)
        fOnPropertyChanged = std::make_unique<TMulticastPropertyChangedEvent>();
    return *fOnPropertyChanged;
}

void TNotifiableObject::DoPropertyChanged(const QString& propertyName, const TValue&, const TValue&)
{
    // The old and new values are dropped, so handlers receive only the sender and the name.
    if (fOnPropertyChanged && !fOnPropertyChanged->IsEmpty())
        fOnPropertyChanged->Invoke(this, propertyName);
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const
{
    // The walk starts at this class and ends at a null parent.
    for (const TClassInfo* c = this; c; c = c->fParent) {
        if (c == &other)
            return true;
    }
    return false;
}

const TClassInfo& TDomainObject::StaticClassInfo()
{
    // The root info has no parent, factory or describer, so its CreateInstance yields null.
    static const TClassInfo info("TDomainObject", nullptr, nullptr, nullptr);
    return info;
}

void TDomainObject::DoPropertyChanged(const QString& propertyName, const TValue& oldValue, const TValue& newValue)
{
    TNotifiableObject::DoPropertyChanged(propertyName, oldValue, newValue);
    // The event has already been raised at this point, even for unmanaged or added entities.
    if (fEntityState == TEntityState::esDetached || fEntityState == TEntityState::esAdded)
        return;
    // When the tracker is gone the lock fails and nothing is recorded.
    if (const std::shared_ptr<IObjectChangeTracker> tracker = fChangeTracker.lock())
        tracker->TrackPropertyChange(*this, propertyName, oldValue, newValue);
}

} // namespace qx
