#pragma once

// The base of every persistent entity: a multicast property-changed event for
// views, and the hook through which each real change of a property value
// (name, old value, new value) reaches the change tracker of the object
// context that manages the entity.

#include "core/event.h"
#include "orm/value.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace qx {

class TDomainObject;
class TTypeMetadata;
class IObjectContext;

// The property-changed event: (sender, property name). Handlers get the name
// only, not the values.
class TNotifiableObject;
using TMulticastPropertyChangedEvent = Event<TNotifiableObject*, const QString&>;

class TNotifiableObject {
public:
    TNotifiableObject() = default;
    TNotifiableObject(const TNotifiableObject&) = delete;
    TNotifiableObject& operator=(const TNotifiableObject&) = delete;
    virtual ~TNotifiableObject();

    // Created on first use; the same event object afterwards.
    TMulticastPropertyChangedEvent& OnPropertyChanged();

protected:
    // Every change-notifying setter ends here, after the field holds the new
    // value.
    virtual void DoPropertyChanged(const QString& propertyName, const TValue& oldValue, const TValue& newValue);

    // The change-notifying setter: compares first (an equal value changes
    // nothing and raises nothing), stores the value, then reports the change.
    // Texts compare exactly, doubles with !=. Answers whether it changed.
    template <typename T, typename U>
    bool SetProperty(const QString& propertyName, T& field, U&& value)
    {
        return SetProperty(propertyName, field, std::forward<U>(value), std::equal_to<T>());
    }

    // The same with the caller's equality comparer.
    template <typename T, typename U, typename Eq>
    bool SetProperty(const QString& propertyName, T& field, U&& value, Eq equal)
    {
        if (equal(field, value))
            return false;
        TValue oldValue = TValueTraits<T>::ToValue(field);
        field = std::forward<U>(value);
        DoPropertyChanged(propertyName, oldValue, TValueTraits<T>::ToValue(field));
        return true;
    }

private:
    std::unique_ptr<TMulticastPropertyChangedEvent> fOnPropertyChanged;
};

// TEntityState, ordinals 0 to 4.
enum class TEntityState { esDetached, esUnchanged, esAdded, esModified, esDeleted };

// The operation entities call with each change of a property.
class IObjectChangeTracker {
public:
    virtual ~IObjectChangeTracker() = default;
    virtual void TrackPropertyChange(TDomainObject& entity, const QString& propertyName, const TValue& oldValue,
                                     const TValue& newValue) = 0;
};

// The run-time identity of an entity class: its name, its parent class, how to
// make an instance and how its mapping is described. Each entity class has one
// (QX_ENTITY, orm/metadata.h); it stands for the class wherever the mapper needs
// one (repository lookup, change entries).
class TClassInfo {
public:
    using Factory = std::shared_ptr<TDomainObject> (*)();
    using Describer = void (*)(TTypeMetadata&);

    TClassInfo(const char* className, const TClassInfo* parent, Factory factory, Describer describer)
        : fClassName(className), fParent(parent), fFactory(factory), fDescriber(describer)
    {
    }
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;

    QString ClassName() const { return QString::fromLatin1(fClassName); }
    const TClassInfo* Parent() const { return fParent; }
    // This class or one of its ancestors is `other`.
    bool InheritsFrom(const TClassInfo& other) const;
    // Abstract classes and classes without a parameterless constructor make
    // nothing (null).
    std::shared_ptr<TDomainObject> CreateInstance() const { return fFactory ? fFactory() : nullptr; }
    // Adds this class's own part of the mapping (null: the class adds nothing).
    Describer GetDescriber() const { return fDescriber; }

private:
    const char* fClassName;
    const TClassInfo* fParent;
    Factory fFactory;
    Describer fDescriber;
};

// Entities are owned through shared pointers (repositories, change lists,
// change entries and views may all hold one), so make them with
// std::make_shared or through a context.
class TDomainObject : public TNotifiableObject, public std::enable_shared_from_this<TDomainObject> {
public:
    TDomainObject() = default;

    static const TClassInfo& StaticClassInfo();
    virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }

    // The entity's identifier (the ID property of the descendants).
    virtual std::int64_t GetID() const = 0;

    TEntityState GetEntityState() const { return fEntityState; }
    virtual void SetEntityState(TEntityState state) { fEntityState = state; }

    // Entities keep weak references: an entity that outlives its context (a
    // view still holds it) simply stops being tracked.
    void SetChangeTracker(std::weak_ptr<IObjectChangeTracker> tracker) { fChangeTracker = std::move(tracker); }
    // Whether these are the entity's tracker and context already (no
    // reference counting involved).
    bool IsManagedBy(const std::weak_ptr<IObjectChangeTracker>& tracker, const std::weak_ptr<IObjectContext>& context) const
    {
        return !fChangeTracker.owner_before(tracker) && !tracker.owner_before(fChangeTracker) && !fContext.owner_before(context)
            && !context.owner_before(fContext);
    }
    std::shared_ptr<IObjectChangeTracker> GetChangeTracker() const { return fChangeTracker.lock(); }
    void SetContext(std::weak_ptr<IObjectContext> context) { fContext = std::move(context); }
    // The managing context, null when none (or it is gone). Not an owner:
    // the context's creator owns it.
    IObjectContext* GetContext() const { return fContext.lock().get(); }

protected:
    // Raises OnPropertyChanged, then records the change with the tracker
    // unless the entity is unmanaged (esDetached) or waiting to be inserted
    // (esAdded: the INSERT writes it whole).
    void DoPropertyChanged(const QString& propertyName, const TValue& oldValue, const TValue& newValue) override;

    // Two keys a descendant keeps for the lists that order it (a note's
    // times as epoch milliseconds), exact wherever what they stand for
    // changes. They come first among the object's own fields: in a pool
    // block they share the cache line of the reference counts, so ordering
    // a list of entities just copied reads no further line per entity.
    std::int64_t fOrderKeys[2] = {0, 0};

private:
    std::weak_ptr<IObjectChangeTracker> fChangeTracker;
    std::weak_ptr<IObjectContext> fContext;
    TEntityState fEntityState = TEntityState::esDetached;
};

using TDomainObjectPtr = std::shared_ptr<TDomainObject>;

} // namespace qx
