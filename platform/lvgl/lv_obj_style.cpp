// Style look-up: among the styles whose part matches and whose state the object has, the most
// specific state wins; at equal states local values beat added styles and later styles beat
// earlier ones. Inherited properties not set anywhere come from the parent.

#include "platform/lvgl/lv_mem.h"
#include "platform/lvgl/lv_obj_private.h"

namespace {

// A selector packs the part into bits 16 to 23 and the state into the low 16 bits.
const uint32_t kPartMask = 0xFF0000;
const uint32_t kStateMask = 0x00FFFF;

// Searches this object alone and writes value only on a match. State bits compared as a number
// give the precedence: for an object in state 0x22, an entry for 0x20 beats one for 0x02, and both
// beat one for state 0.
bool find_in_object(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* value) {
    // Below every state, so that an entry for state 0 can still win.
    int32_t best_weight = -1;
    // Local styles sit at the front of the list; added ones follow in order of addition. Walk
    // locals first, then the added styles from the last one back.
    for(int pass = 0; pass < 2; pass++) {
        // The first entry met wins a tie, so the walking order sets the precedence: pass 0 counts
        // up through the locals, pass 1 counts down through the added styles. With four entries,
        // pass 1 looks at index 3 first.
        for(int32_t n = 0; n < (int32_t)obj->style_cnt; n++) {
            int32_t i = pass == 0 ? n : (int32_t)obj->style_cnt - 1 - n;
            const lv_obj_style_t* entry = &obj->styles[i];
            if(entry->is_local != (pass == 0)) continue;
            if((entry->selector & kPartMask) != part) continue;
            lv_state_t state = (lv_state_t)(entry->selector & kStateMask);
            // Each state bit the entry asks for must be set on the object; an entry for state 0
            // asks for none and fits any object.
            if((state & ~obj->state) != 0) continue;
            // Equal weights are skipped too; accepting them would let earlier added styles
            // override later ones and local values.
            if((int32_t)state <= best_weight) continue;
            lv_style_value_t found;
            // The weight rises only when the style holds the property, so a more specific style
            // without it does not hide a less specific one that has it.
            if(lv_style_get_prop(entry->style, prop, &found)) {
                *value = found;
                best_weight = state;
            }
        }
    }
    return best_weight >= 0;
}

// Opens a gap at the given index by shifting the tail from the back. The slot still holds stale
// data, so the caller must fill in all three fields. The array may move, so entry pointers taken
// earlier are no longer usable.
lv_obj_style_t* insert_entry(lv_obj_t* obj, uint32_t at) {
    obj->styles = (lv_obj_style_t*)lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t));
    for(uint32_t i = obj->style_cnt; i > at; i--) obj->styles[i] = obj->styles[i - 1];
    obj->style_cnt++;
    return &obj->styles[at];
}

}  // namespace

// Climbs the parents for inherited properties only. Once the part has fallen back to main it stays
// main: a text color asked for another part is looked up in that part, then in the object's main
// part, then in the main part of each ancestor, and last in the property table's default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t value;
    bool inherited = lv_style_prop_is_inherited(prop);
    for(const lv_obj_t* o = obj; o; o = o->parent) {
        if(find_in_object(o, part, prop, &value)) return value;
        if(!inherited) break;
        // An inherited property of another part falls back to the object's main part first.
        if(part != LV_PART_MAIN) {
            part = LV_PART_MAIN;
            if(find_in_object(o, part, prop, &value)) return value;
        }
    }
    return lv_style_prop_get_default(prop);
}

// Keeps the pointer and copies nothing, so the style must outlive its use by the object. Appending
// is what makes it beat styles added earlier for the same state.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    lv_obj_style_t* entry = insert_entry(obj, obj->style_cnt);
    entry->style = style;
    entry->selector = selector;
    entry->is_local = false;
    lv_obj_report_style_change(obj, LV_STYLE_PROP_INV);
}

// Frees only the local styles, which the object allocated itself; added ones belong to the caller
// and are just dropped. While the object is being destroyed no change is reported, so no style
// event follows the delete event.
void lv_obj_remove_style_all(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(!obj->styles[i].is_local) continue;
        lv_style_t* style = (lv_style_t*)obj->styles[i].style;
        lv_style_reset(style);
        lv_free(style);
    }
    lv_free(obj->styles);
    obj->styles = nullptr;
    obj->style_cnt = 0;
    if(!obj->is_deleting) lv_obj_report_style_change(obj, LV_STYLE_PROP_INV);
}

// Keeps one local style per selector and creates it on first use. Inserting at the count of locals
// keeps them together at the front: with two locals and three added styles, the new one takes
// index 2 and the added ones move to 3 to 5.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* style = nullptr;
    uint32_t locals = 0;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(!obj->styles[i].is_local) continue;
        locals++;
        if(obj->styles[i].selector == selector) style = (lv_style_t*)obj->styles[i].style;
    }
    if(!style) {
        style = (lv_style_t*)lv_malloc(sizeof(lv_style_t));
        lv_style_init(style);
        lv_obj_style_t* entry = insert_entry(obj, locals);
        entry->style = style;
        entry->selector = selector;
        entry->is_local = true;
    }
    lv_style_set_prop(style, prop, value);
    lv_obj_report_style_change(obj, prop);
}

// LV_STYLE_PROP_INV stands for an unspecified change and is treated as one that affects layout.
void lv_obj_report_style_change(lv_obj_t* obj, lv_style_prop_t prop) {
    if(prop == LV_STYLE_PROP_INV || lv_style_prop_affects_layout(prop)) lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
