// The drivers and discoverers that ship with the program. The core's
// registries start empty, so that linking the core does not pull in
// pcsc-lite or the NDEF model; programs register the built-in ones once.
#ifndef OSTREL_NFC_BUILTINS_H_
#define OSTREL_NFC_BUILTINS_H_

namespace ostrel::nfc {

// Registers "GenericPcscDriver", "AcsPcscDriver", "MockDriver",
// "NdefDiscoverer", "ProductDiscoverer" and "MockDiscoverer". Safe to call
// any number of times from any thread; only the first call registers.
void RegisterBuiltins();

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_BUILTINS_H_
