// The boot loader's menu walk: each state waits for its prompt, answers it and names the next
// state. Received text piles up until the awaited prompt is in it, then all of it is dropped.

#include "applications/system/updater/worker/sl_updater_i.h"
#include "lib/mavo/core/kernel.h"
#include "lib/mavo/core/log.h"
#include "targets/main_board/mavo_hal/mavo_hal_serial.h"

// Walks the boot loader's menu through a table with one row per state. sl_updater_dialogue_step
// looks for the row's prompt in rx_string, runs its action and stores the state that the action
// returns. The path goes from the leader through the link speed, image type and slot to the Kermit
// upload, and then waits for the verdict. Rows without a prompt run at every reception, and their
// actions read the text themselves. An action that cannot go on yet returns the current state,
// which also leaves the watchdog running.
#define TAG SL_UPDATER_TAG

#define SL_UPDATER_AUTO_BAUD_TIMEOUT_MS 13000u
#define SL_UPDATER_IMAGE_TYPE_DELAY_MS 10u
#define SL_UPDATER_KERMIT_TIMEOUT_SECONDS 2u
#define SL_UPDATER_LEADER 'U'

// Ordered from fastest to slowest, so a higher throttle means a slower link: 0 sends key "4" for
// 921600, 3 sends "5" for 115200. The keys are the boot loader's own and do not follow the speeds.
const SlUpdaterBaudrate sl_updater_baudrate[SL_UPDATER_BAUD_RATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

// What the boot loader's menu wants for each image kind, indexed by is_stack_image.
static const char sl_updater_image_type[2] = {'4', 'B'};
static const char sl_updater_image_slot[2] = {'1', '0'};

// Returns the next state. While it runs, bootloader_state still holds the old one, so returning
// that means staying.
typedef Si917BootloaderState (*SlUpdaterDialogueAction)(SlUpdater* instance);

typedef struct {
    // The awaited text, indexed by is_stack_image; none: the action runs at every step.
    const char* prompt[2];
    SlUpdaterDialogueAction action;
} SlUpdaterDialogueStep;

static bool sl_updater_take_prompt(SlUpdater* instance, const char* prompt) {
    // A miss leaves the text alone, so a prompt split over two receptions, such as "Ent" and "er
    // 'U'", is found once the rest arrives.
    if(mavo_string_search_str(instance->rx_string, prompt, 0) == MAVO_STRING_FAILURE) return false;
    // Also drops whatever followed the prompt, so no part of it can answer a later one.
    mavo_string_reset(instance->rx_string);
    return true;
}

static Si917BootloaderState sl_updater_send_leader(SlUpdater* instance) {
    sl_updater_send_byte(instance, SL_UPDATER_LEADER);
    MAVO_LOG_I(TAG, "Leader sent: %c", SL_UPDATER_LEADER);
    return Si917BootloaderStateBoot;
}

static Si917BootloaderState sl_updater_request_baud_rate_change(SlUpdater* instance) {
    sl_updater_send_byte(instance, 'b');
    MAVO_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
    return Si917BootloaderStateChangeBaudRate;
}

// The boot loader switches as soon as it has the key; its answer to our leader at the new rate
// is a 'U' of its own, from which the port measures the rate the module really runs at.
static Si917BootloaderState sl_updater_change_baud_rate(SlUpdater* instance) {
    const SlUpdaterBaudrate* row = &sl_updater_baudrate[instance->baud_throttle];
    MavoHalSerialHandle* handle = instance->serial_handle;
    sl_updater_send_byte(instance, (uint8_t)row->choice[0]);
    MAVO_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row->choice);

    // Can follow at once, because sl_updater_send_byte returns only after the key has gone out at
    // the old speed.
    mavo_hal_serial_set_baud_rate(handle, row->baudrate);
    MAVO_LOG_I(TAG, "Reference baud set %ld", (long)mavo_hal_serial_get_baud_rate(handle));
    sl_updater_send_byte(instance, SL_UPDATER_LEADER);
    // 'U' is 0x55, whose alternating bits give the port a regular pattern to measure.
    if(mavo_hal_serial_set_auto_baud_rate(handle, MavoHalSerialAutoBaudMode0x55Frame,
                                          SL_UPDATER_AUTO_BAUD_TIMEOUT_MS)) {
        MAVO_LOG_I(TAG, "Baud rate auto set %ld", (long)mavo_hal_serial_get_baud_rate(handle));
    } else {
        // Not final: the dialogue goes on, and the boot loader's confirmation decides. If that
        // cannot be read, the state stops changing and the watchdog ends the attempt.
        MAVO_LOG_E(TAG, "Baud rate auto set failed");
    }
    return Si917BootloaderStateChangeBaudRateNewLeader;
}

static Si917BootloaderState sl_updater_confirm_baud_rate(SlUpdater* instance) {
    if(!sl_updater_take_prompt(instance, "Baud Rate was updated successfully!")) {
        // Two rows use this function, so it returns whichever state it was called from.
        return instance->bootloader_state;
    }
    MAVO_LOG_I(TAG, "BL baud rate set to %ld", (long)sl_updater_baudrate[instance->baud_throttle].baudrate);
    return Si917BootloaderStateSetImageType;
}

static Si917BootloaderState sl_updater_send_new_leader(SlUpdater* instance) {
    // This state has no prompt, so another leader goes out at each reception until the
    // confirmation shows up. Those repeats do not restart the watchdog, as the state stays the
    // same.
    sl_updater_send_byte(instance, SL_UPDATER_LEADER);
    MAVO_LOG_I(TAG, "New Leader sent: %c", SL_UPDATER_LEADER);
    return sl_updater_confirm_baud_rate(instance);
}

static Si917BootloaderState sl_updater_set_image_type(SlUpdater* instance) {
    mavo_delay_ms(SL_UPDATER_IMAGE_TYPE_DELAY_MS);
    // The flag serves as the index: false picks '4', true picks 'B'.
    char type = sl_updater_image_type[instance->is_stack_image];
    sl_updater_send_byte(instance, (uint8_t)type);
    MAVO_LOG_I(TAG, "Image type set to: %c", type);
    return Si917BootloaderStateSetImageSlot;
}

static Si917BootloaderState sl_updater_set_image_slot(SlUpdater* instance) {
    // The choices match the ranges in the two prompts: M4 images are numbered from 1, wireless
    // ones from 0.
    char slot = sl_updater_image_slot[instance->is_stack_image];
    sl_updater_send_byte(instance, (uint8_t)slot);
    MAVO_LOG_I(TAG, "Image slot set to: %c", slot);
    return Si917BootloaderStateKermitInit;
}

static Si917BootloaderState sl_updater_kermit_failed(SlUpdater* instance) {
    MAVO_LOG_E(TAG, "Kermit error");
    sl_updater_stop(instance);
    // The unchanged state is not a success, so the run reports failure once the loop has stopped.
    return instance->bootloader_state;
}

static Si917BootloaderState sl_updater_kermit_init(SlUpdater* instance) {
    MAVO_LOG_W(TAG, "Kermit init");
    // The prompt match has just emptied rx_string, so what arrives from here on is the answer to
    // the Send-Init.
    if(!kermit_start(instance->kermit, SL_UPDATER_KERMIT_TIMEOUT_SECONDS)) {
        return sl_updater_kermit_failed(instance);
    }
    return Si917BootloaderStateKermitSend;
}

static Si917BootloaderState sl_updater_wait_install(SlUpdater* instance) {
    if(sl_updater_take_prompt(instance, "Upgradation Successful")) {
        MAVO_LOG_W(TAG, "Install success");
        return Si917BootloaderStateInstallSuccess;
    }
    if(sl_updater_take_prompt(instance, "Upgradation Failed")) {
        MAVO_LOG_E(TAG, "Install failed");
        return Si917BootloaderStateInstallFail;
    }
    // Named outright instead of returning the current state, because sl_updater_kermit_send calls
    // this as well and has to move on.
    return Si917BootloaderStateWaitInstall;
}

// Bytes go to the sender only while the transfer lasts: what follows the final acknowledgement
// is the boot loader talking again and may already hold the verdict.
static Si917BootloaderState sl_updater_kermit_send(SlUpdater* instance) {
    if(kermit_is_active(instance->kermit)) {
        // Points into rx_string, so the string must stay unchanged until the loop below is done.
        const uint8_t* received = (const uint8_t*)mavo_string_get_cstr(instance->rx_string);
        size_t size = mavo_string_size(instance->rx_string);
        size_t fed = 0;
        // Checked before each byte, since any byte may complete the final acknowledgement. This is
        // why bytes are fed singly and not through kermit_feed_serial_data.
        while(fed < size && kermit_is_active(instance->kermit)) {
            if(!kermit_feed_byte(instance->kermit, received[fed++])) return sl_updater_kermit_failed(instance);
        }
        // Removes just the bytes that were fed: if a 6-byte acknowledgement ends the transfer in a
        // reception of 40, the other 34 stay for the verdict search.
        mavo_string_right(instance->rx_string, fed);
        if(kermit_is_active(instance->kermit)) return Si917BootloaderStateKermitSend;
    }
    MAVO_LOG_I(TAG, "Kermit upload complete");
    sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
    // Looks at once, because the verdict may already be in the remaining text and no further
    // reception would then prompt a search.
    return sl_updater_wait_install(instance);
}

static Si917BootloaderState sl_updater_stay(SlUpdater* instance) {
    // Keeps a finished attempt's result if more text arrives before the loop has stopped.
    return instance->bootloader_state;
}

// Indexed by Si917BootloaderState.
static const SlUpdaterDialogueStep sl_updater_dialogue[] = {
    /* Init */ {{"Enter 'U'", "Enter 'U'"}, sl_updater_send_leader},
    /* Boot */ {{"Change UART Baud Rate\r\n", "Change UART Baud Rate\r\n"},
                                  sl_updater_request_baud_rate_change},
    /* ChangeBaudRate */ {{"5 115200\r\n", "5 115200\r\n"}, sl_updater_change_baud_rate},
    /* ChangeBaudRateNewLeader */ {{NULL, NULL}, sl_updater_send_new_leader},
    /* ChangeBaudRateSuccess */ {{NULL, NULL}, sl_updater_confirm_baud_rate},
    /* SetImageType */ {{"Enter Next Command", "Enter Next Command"}, sl_updater_set_image_type},
    /* SetImageSlot */ {{"Enter M4 Image No(1-f)", "Enter Wireless Image No(0-f)"},
                                          sl_updater_set_image_slot},
    /* KermitInit */ {{"Send MCU firmware(*.rps)", "Send NWP firmware(*.rps) "},
                                        sl_updater_kermit_init},
    /* KermitSend */ {{NULL, NULL}, sl_updater_kermit_send},
    /* WaitInstall */ {{NULL, NULL}, sl_updater_wait_install},
    /* InstallSuccess */ {{NULL, NULL}, sl_updater_stay},
    /* InstallFail */ {{NULL, NULL}, sl_updater_stay},
};
// Guards the number of rows, not their order, which has to follow the enum by hand.
static_assert(MAVO_ARRAY_SIZE(sl_updater_dialogue) == Si917BootloaderStateInstallFail + 1);

void sl_updater_dialogue_step(SlUpdater* instance) {
    Si917BootloaderState state = instance->bootloader_state;
    if(state >= MAVO_ARRAY_SIZE(sl_updater_dialogue)) {
        MAVO_LOG_E(TAG, "Invalid state: %d", state);
        sl_updater_stop(instance);
        return;
    }
    const SlUpdaterDialogueStep* step = &sl_updater_dialogue[state];
    // The prompts for slot and upload differ between the two image kinds, so the flag selects the
    // text as well as the answer.
    const char* prompt = step->prompt[instance->is_stack_image];
    // Not there yet: the state and the text stay as they are until the next reception.
    if(prompt && !sl_updater_take_prompt(instance, prompt)) return;

    instance->bootloader_state = step->action(instance);
    // Relies on the two final states being the last in the enum. The state is stored before the
    // stop, so sl_updater_run finds the verdict when the loop returns.
    if(instance->bootloader_state >= Si917BootloaderStateInstallSuccess) sl_updater_stop(instance);
}
