/*
 * Keeps each event's listener list consistent while its listeners run. An execution sits between
 * kiv_event_begin_exec and kiv_event_end_exec, and executing counts how deeply such executions are
 * nested. While it is above zero, removals only blank entries, because the running loops hold
 * indexes into the list.
 */
#include "util/Kiv_Event.h"

#include <algorithm>

void kiv_event_add_listener(Kiv_Event_Base *event, Kiv_Entity *entity, Kiv_Event_Proc func, u8 priority) {
    assert_and_break(entity != nullptr && func != nullptr);
    // The type is copied now, so the entity's type must already be set; kiv_event_resolve compares
    // against it later.
    event->listeners.push_back(Kiv_Event_Data{entity->id, priority, func, entity->type});
}

static void mark_removed(Kiv_Event_Base *event, Kiv_Event_Data *listener) {
    *listener = Kiv_Event_Data{};
    event->has_removed = true;
}

void kiv_event_remove(Kiv_Event_Base *event, Bucket_Locator id) {
    Array<Kiv_Event_Data> &listeners = event->listeners;
    if (event->executing) {
        for (Kiv_Event_Data &listener : listeners) {
            // Blanked entries carry a zero id, so the func test keeps a zero id from matching them
            // again.
            if (listener.func && listener.entity_id == id) mark_removed(event, &listener);
        }
        return;
    }
    size_t i = 0;
    while (i < listeners.size()) {
        if (listeners[i].entity_id == id) {
            // The last entry fills the gap and i stays put, so the moved entry is tested too.
            // Removing A from A, B, C, D leaves D, B, C.
            listeners[i] = listeners.back();
            listeners.pop_back();
        } else {
            i += 1;
        }
    }
}

void kiv_event_remove_all(Kiv_Event_Base *event) {
    if (event->executing) {
        for (Kiv_Event_Data &listener : event->listeners) mark_removed(event, &listener);
        return;
    }
    Array<Kiv_Event_Data>().swap(event->listeners);
    event->has_removed = false;
}

void kiv_event_begin_exec(Kiv_Event_Base *event) { event->executing += 1; }

void kiv_event_end_exec(Kiv_Event_Base *event) {
    assert_and_break(event->executing > 0);
    event->executing -= 1;
    // An inner execution ending at a count of 1 must not compact, since the outer loop's index
    // would then point at another listener.
    if (event->executing || !event->has_removed) return;
    event->has_removed = false;
    Array<Kiv_Event_Data> &listeners = event->listeners;
    listeners.erase(
        std::remove_if(listeners.begin(), listeners.end(), [](const Kiv_Event_Data &l) { return l.func == nullptr; }),
        listeners.end());
    if (listeners.empty()) Array<Kiv_Event_Data>().swap(listeners);
}

Kiv_Entity *kiv_event_resolve(Kiv_Entity_Manager *manager, Kiv_Event_Base *event, s64 index) {
    Kiv_Event_Data *listener = &event->listeners[(size_t)index];
    if (!listener->func) return nullptr;
    Kiv_Entity *entity = kiv_entity_manager_find(manager, listener->entity_id);
    if (entity && entity->type == listener->entity_type) return entity;
    // Its owner destroyed the entity without removing the listener: calling it
    // would hand the procedure a record that is gone or of another type.
    log_warn("Dropped an event listener of entity %, which no longer exists", listener->entity_id);
    // Meant to run inside an execution, whose end then erases the blanked entry.
    mark_removed(event, listener);
    return nullptr;
}
