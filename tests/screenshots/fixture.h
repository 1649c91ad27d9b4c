#pragma once

// A small account for the screenshot program: a user in the machine-wide user
// store (System.db of the program's private home) and that user's note store
// with a few categories, Chinese and ASCII notes, a tag, a starred note and a
// note with an attachment. Built once per run on first use; every shot may
// use it. The user is the current user while the fixture lives. The first
// call also applies the "Blue" theme when no theme is applied yet.

#include "model/models.h"
#include "model/notestore.h"
#include "model/userstore.h"

#include <memory>

namespace qxshots {

struct Fixture {
    std::unique_ptr<qx::TUserStore> users;
    qx::TUserPtr user;                       // nickname "小明", user id "fixture-user"
    std::unique_ptr<qx::TNoteStore> store;   // open and loaded
    qx::TCategoryPtr work;                   // "工作"
    qx::TCategoryPtr travel;                 // "Travel"
    qx::TCategoryPtr plans;                  // "计划", a child of "工作"
    qx::TNotePtr meeting;                    // Chinese note with the tag "重要", starred
    qx::TNotePtr packing;                    // ASCII note
    qx::TNotePtr report;                     // note with the attachment "report.pdf"
    qx::TNotePtr secret;                     // encrypted with the password "secret"
};

// The account; built on first call.
Fixture& fixture();

} // namespace qxshots
