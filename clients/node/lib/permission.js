'use strict';
// Why the helper may not tap input, as a word an application can act on. The helper says it in
// Slovak only, with the text of its permission-required line; this reads the text once, here,
// so that applications can show their own words in their own language.

// The helper's texts (parent/messages.h), byte for byte.
const NOT_TRUSTED_TEXT =
  'Na Macu povoľte aplikáciu v Systémové nastavenia > Súkromie a bezpečnosť > Prístupnosť. ' +
  'Potom počúvanie zapnite znova.';
const TAP_REFUSED_TEXT =
  'Mac nepovolil zachytenie kódu. Skontrolujte Prístupnosť a Monitorovanie vstupu, potom ' +
  'aplikáciu ukončite a spustite znova.';
const INPUT_ACCESS_TEXT =
  'Na Linuxe povoľte prístup ku klávesnici: pridajte používateľa do skupiny input a ' +
  'nainštalujte pravidlo udev pre /dev/uinput. Potom sa odhláste, prihláste a aplikáciu ' +
  'spustite znova.';

const REASONS = new Map([
  [NOT_TRUSTED_TEXT, 'not-trusted'],
  [TAP_REFUSED_TEXT, 'tap-refused'],
  [INPUT_ACCESS_TEXT, 'input-access'],
]);

// 'not-trusted' for the text that asks the user to allow the application, 'tap-refused' for the
// one that asks to check the settings and restart it, 'input-access' for the Linux one that asks
// for the input group and the udev rule, and null for a text this version does not know. A host
// with no input service at all is not told by a text: the caller asks hasInputService() first.
function permissionReason(text) {
  return REASONS.get(text) ?? null;
}

module.exports = { permissionReason, NOT_TRUSTED_TEXT, TAP_REFUSED_TEXT, INPUT_ACCESS_TEXT };
