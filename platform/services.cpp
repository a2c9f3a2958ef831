/*
 * Ties the services to one machine: construction installs the key hook and the interrupt handler,
 * destruction takes them back, and interrupt calls and CloseAll end by telling the traps that a
 * step is done.
 */
#include "platform/services.h"

namespace kald {

Services::Services(machine::Machine& m, host::SerialHost& serial, machine::Drives& d)
    : machine(m), drives(d), files(d, channels, traps, errors), com(m, serial, channels, traps, errors) {
    machine.SetKeyHook([this](const machine::KeyPress& key) { return traps.Hook(key); });
    SetInterruptHandler(this);
}

Services::~Services() {
    // A handler installed since by another instance stays.
    if (CurrentInterruptHandler() == this) SetInterruptHandler(nullptr);
    machine.SetKeyHook(nullptr);
}

void Services::Interrupt(int number, RegistersX& regs) {
    interrupts.Interrupt(number, regs);
    traps.StepDone();
}

void Services::CloseAll(const Site& site) {
    com.ClosePort();
    files.CloseFiles(site);
    traps.StepDone();
}

void Services::ProgramEnd(const Site&) { throw ProgramExit{0}; }

}  // namespace kald
