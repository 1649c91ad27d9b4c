#include "categorysync.h"

#include "core/format.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/api_category.h"
#include "sync/apis.h"
#include "sync/processor.h"
#include "sync/synchost.h"
#include "sync/syncrowguards.h"

namespace qx {

void TCategorySyncUnit::ApplyRemoteCategory(const TCategoryPtr& local, const TRemoteCategoryInfo& remote)
{
    qx::ApplyRemoteCategory(remote, *local);
    const TCategoryPtr parent = local->GetParent();
    const QString parentRemoteID = parent ? parent->GetRemoteID() : QString();
    if (parentRemoteID != remote.ParentRemoteID || local->GetAccessLevel() != remote.AccessLevel) {
        TCategoryPtr target = Store.FindParentCategory(remote.ParentRemoteID, remote.AccessLevel);
        // The tree's own rules, without the user's ban on moving read-only
        // categories: the server places its default and system ones too.
        const bool fits = target && target.get() != local.get() && !local->Access().IsAncestorOf(target)
                          && (target->GetLevel() == 0 || (target->GetLevel() == 1 && !local->HasCategory()));
        if (fits) {
            if (parent)
                parent->Access().RemoveCategory(local);
            target->Access().AddCategory(local);
        } else {
            // The server's tree does not fit the local two levels (or would
            // make a loop): file the category at the top of its level.
            SyncLogger().Warn(Format(QStringLiteral("Category \"%s\" cannot go under its remote parent; placed at the top."),
                                     local->GetName()));
            const TCategoryPtr root = Store.FindParentCategory(QString(), remote.AccessLevel);
            if (parent.get() != root.get()) {
                if (parent)
                    parent->Access().RemoveCategory(local);
                root->Access().AddCategory(local);
            }
        }
    }
    local->SetSyncOperation(soNone);
}

void TCategorySyncUnit::MergeLocalDefaultCategories()
{
    const auto findDefault = [this](TAccessLevel level) -> const TRemoteCategoryInfo& {
        for (const TRemoteCategoryInfo& c : Processor.RemoteMetadata().Categories) {
            if (c.CategoryType == ctDefault && c.AccessLevel == level)
                return c;
        }
        throw EInvalidOperation(QStringLiteral("Item not found"));
    };
    const TCategoryPtr privateDefault = Store.GetDefaultPrivateCategory();
    if (!privateDefault->HasRemoteID()) {
        ApplyRemoteCategory(privateDefault, findDefault(alPrivate));
        SyncLogger().Debug(QStringLiteral("Merged the default private category."));
    }
    const TCategoryPtr publicDefault = Store.GetDefaultPublicCategory();
    if (!publicDefault->HasRemoteID()) {
        ApplyRemoteCategory(publicDefault, findDefault(alPublic));
        SyncLogger().Debug(QStringLiteral("Merged the default public category."));
    }
}

TCategoryPtr TCategorySyncUnit::AdoptStoredCategory(const TRemoteCategoryInfo& remote)
{
    // A local category still to be created with the same name in the same
    // place: its creation was stored by a request whose answer was lost, or
    // another device made the same one. Either way it is the same category.
    const TCategoryPtr parent = Store.FindParentCategory(remote.ParentRemoteID, remote.AccessLevel);
    if (!parent || (!remote.ParentRemoteID.isEmpty() && parent->GetRemoteID() != remote.ParentRemoteID))
        return nullptr;
    for (const TCategoryPtr& c : parent->Categories().ToVector()) {
        if (c->GetSyncOperation() == soCreate && !c->HasRemoteID() && !c->GetIsDeleted() && c->GetName() == remote.Name
            && c->GetAccessLevel() == remote.AccessLevel) {
            SyncLogger().Info(Format(QStringLiteral("Category \"%s\" is on the service already; taken over."), c->GetName()));
            c->SetRemoteID(remote.RemoteID);
            c->SetRemoteVersion(remote.RemoteVersion);
            c->SetSyncOperation(soNone);
            return c;
        }
    }
    return nullptr;
}

void TCategorySyncUnit::MergeRemoteCategories()
{
    QSet<QString> remoteIDs;
    for (const TRemoteCategoryInfo& remote : Processor.RemoteMetadata().Categories) {
        remoteIDs.insert(remote.RemoteID);
        TCategoryPtr local = Store.FindCategoryByRemoteID(remote.RemoteID);
        if (!local)
            local = AdoptStoredCategory(remote);
        if (!local) {
            SyncLogger().Debug(Format(QStringLiteral("Creating local category from: \"%s\"."), remote.Name));
            const TCategoryPtr parent = Store.FindParentCategory(remote.ParentRemoteID, remote.AccessLevel);
            const TCategoryPtr created = Store._CreateCategory();
            parent->Access().AddCategory(created);
            ApplyRemoteCategory(created, remote);
            continue;
        }
        switch (local->GetSyncOperation()) {
        case soNone:
            if (local->GetRemoteVersion() != remote.RemoteVersion) {
                SyncLogger().Debug(Format(QStringLiteral("Updating Local Category: \"%s\""), local->GetName()));
                ApplyRemoteCategory(local, remote);
            }
            break;
        case soCreate: // stored by the service, changed here since
        case soUpdate:
        case soDelete:
            // The local change goes out with the current version.
            local->SetRemoteVersion(remote.RemoteVersion);
            break;
        default:
            break;
        }
    }
    for (const TCategoryPtr& local : Store.Categories().FindAll()) {
        const bool gone = local->HasRemoteID() ? !remoteIDs.contains(local->GetRemoteID()) : local->GetIsDeleted();
        if (!gone || local->GetEntityState() == TEntityState::esDeleted)
            continue;
        // A note moved into the category here and not sent yet stays alive:
        // it goes to the default category in this same save, so its row does
        // not keep the ID of a category that is gone, the note is sent from
        // there, and the main store has it moved before it hears of the
        // deletion (rather than moving it itself and then holding that move
        // as an unsaved change of a note the sync has sent meanwhile).
        for (const TNotePtr& note : Store.Notes().FindAll(
                 TSqlCondition("CategoryID=:CategoryID AND SyncOperation<>0 AND IFNULL(IsDeleted,0)=0")
                     .Bind(QStringLiteral("CategoryID"), QVariant::fromValue<qint64>(local->GetID())))) {
            note->Access().MoveTo(Store.GetDefaultPrivateCategory());
            SyncLogger().Debug(Format(QStringLiteral("Moved note \"%s\" out of a deleted category."), note->GetName()));
        }
        local->SetIsDeleted(true);
        if (const TCategoryPtr parent = local->GetParent())
            parent->Access().RemoveCategory(local);
        Store.RemoveObject(local);
        SyncLogger().Debug(Format(QStringLiteral("Deleted local category: \"%s\""), local->GetName()));
    }
}

TSyncTaskList TCategorySyncUnit::GenerateCategorySyncTasks()
{
    TSyncTaskList tasks;
    std::function<void(const TCategoryPtr&)> walk = [&](const TCategoryPtr& parent) {
        for (const TCategoryPtr& c : parent->Categories().ToVector()) {
            std::optional<TSyncTaskInfo> task;
            switch (c->GetSyncOperation()) {
            case soCreate:
                // A creation the service stored while the user changed the
                // category: the change goes out as an update.
                if (c->HasRemoteID())
                    task = TSyncTaskInfo::UpdateRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
                else
                    task = TSyncTaskInfo::CreateRemoteCategory(c->GetID());
                break;
            case soUpdate:
                task = TSyncTaskInfo::UpdateRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
                break;
            case soDelete:
                task = TSyncTaskInfo::DeleteRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
                break;
            default:
                break;
            }
            if (task) {
                task->fName = c->GetName();
                tasks.push_back(std::move(*task));
            }
            walk(c);
        }
    };
    walk(Store.PrivateCategories());
    walk(Store.PublicCategories());
    for (const TCategoryPtr& c : Store.Categories().FindAll()) {
        if (c->GetIsDeleted() && c->HasRemoteID() && c->GetEntityState() != TEntityState::esDeleted) {
            TSyncTaskInfo task = TSyncTaskInfo::DeleteRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
            task.fName = c->GetName();
            tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

namespace {

// The saved sync mark of a category when its row no longer holds what this
// store read (the user renamed, moved or deleted it meanwhile); nothing when
// it still does.
std::optional<TSyncOperation> categoryChangedSince(const IDBConnectionPtr& connection, const TCategory& category,
                                                   TSyncOperation readOp)
{
    const IDBCommandPtr command = connection->CreateCommand();
    command->SetCommandText(
        QStringLiteral("SELECT SyncOperation, Name, ParentID, AccessLevel, IsDeleted FROM Categories WHERE ID = :ID"));
    command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(category.GetID()));
    const IDataReaderPtr reader = command->ExecuteReader();
    std::optional<TSyncOperation> changed;
    if (reader->Next()) {
        const auto value = [&](int i) { return reader->GetItem(reader->GetFieldName(i)); };
        const auto op = static_cast<TSyncOperation>(value(0).toInt());
        if (op != readOp || value(1).toString() != category.GetName()
            || value(2).toLongLong() != category.GetParentID() || value(3).toInt() != int(category.GetAccessLevel())
            || value(4).toBool() != category.GetIsDeleted())
            changed = op;
    }
    reader->Close();
    return changed;
}

} // namespace

void TCategorySyncUnit::CategoryUpload(TSyncTaskInfo& task)
{
    const TCategoryPtr category = Store.FindCategory(*task.fID);
    if (!category)
        return;
    // One that has a service ID is there already (its creation was stored
    // while the user changed it): creating it again would leave two.
    const bool create = task.fTaskType == taskCreateRemoteCategory && !category->HasRemoteID();
    const TSyncOperation readOp = category->GetSyncOperation();
    const TCategorySyncResult result = Api.CreateOrUpdateRemoteCategory(category.get(), create);
    category->SetRemoteID(result.RemoteID);
    category->SetRemoteVersion(result.RemoteVersion);
    // The user changed the category while it went up: what was saved goes
    // out with the next pass, as an update (or a delete) of the copy the
    // service now has.
    const auto keepEdit = [this, category](TSyncOperation saved) {
        category->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
        SyncLogger().Info(Format(QStringLiteral("Category \"%s\" changed while it was sent; it syncs again."),
                                 category->GetName()));
        Host.SyncNeeded();
    };
    if (const std::optional<TSyncOperation> saved = categoryChangedSince(Store.Connection(), *category, readOp)) {
        keepEdit(*saved);
    } else {
        category->SetSyncOperation(soNone);
        std::shared_ptr<std::optional<TSyncOperation>> moved = std::make_shared<std::optional<TSyncOperation>>();
        Rows.Guards.push_back({[this, category, readOp, moved] {
                              *moved = categoryChangedSince(Store.Connection(), *category, readOp);
                              return !moved->has_value();
                          },
                          [keepEdit, moved] { keepEdit(**moved); }});
    }
    Rows.Save();
}

void TCategorySyncUnit::CategoryDelete(TSyncTaskInfo& task)
{
    const TCategoryPtr category = Store.FindCategory(*task.fID);
    if (!category)
        return;
    Api.DeleteRemoteCategory(category.get());
    Store.RemoveObject(category);
    Rows.Save();
}

} // namespace qx
