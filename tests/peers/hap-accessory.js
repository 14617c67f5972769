// A tiny HomeKit accessory (a light bulb) served by hap-nodejs on loopback, for the pairing tests:
// a pairing peer written by others. It never advertises: mDNS is replaced by a stand-in.
//
//   node hap-accessory.js STORAGE_DIR SETUP_CODE     prints "listening PORT", runs until SIGTERM
"use strict";

const path = require("path");
const events = require("events");

const [storage, setupCode] = process.argv.slice(2);
if (!storage || !setupCode) {
    console.error("usage: hap-accessory.js STORAGE_DIR SETUP_CODE");
    process.exit(2);
}

// No multicast from a test: every advertiser is a stand-in that does nothing.
const advertisers = require(path.join(require.resolve("hap-nodejs"), "..", "lib", "Advertiser"));
class SilentAdvertiser extends events.EventEmitter {
    initPort() {}
    async startAdvertising() {}
    updateAdvertisement() {}
    async destroy() {}
}
for (const name of ["CiaoAdvertiser", "BonjourHAPAdvertiser", "AvahiAdvertiser", "ResolvedAdvertiser"])
    advertisers[name] = SilentAdvertiser;

const hap = require("hap-nodejs");

// Loopback only, whatever the bind option would choose.
const listen = hap.HAPServer.prototype.listen;
hap.HAPServer.prototype.listen = function (port) {
    return listen.call(this, port, "127.0.0.1");
};

hap.HAPStorage.setCustomStoragePath(storage);

const accessory = new hap.Accessory("Telvane Test Lamp", hap.uuid.generate("telvane.test.lamp"));
accessory.addService(hap.Service.Lightbulb, "Lamp").getCharacteristic(hap.Characteristic.On).onGet(() => false);
accessory.on("listening", port => console.log("listening " + port));
accessory.on("paired", () => console.log("paired"));

accessory.publish({
    username: "CC:22:3D:E3:CE:F6",
    pincode: setupCode,
    port: 0,
    category: hap.Categories.LIGHTBULB,
}).catch(error => {
    console.error("cannot publish: " + error);
    process.exit(1);
});

process.on("SIGTERM", () => process.exit(0));
