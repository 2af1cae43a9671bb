// npm's modbus-serial ServerTCP on 127.0.0.1:PORT, over one vector of
// 65,536 holding registers that every unit shares; a peer that
// compare_peers measures. NODE_PATH must name the node_modules that hold
// modbus-serial.
//
// Usage: node modbus_serial_server.js PORT

"use strict";

const ModbusRTU = require("modbus-serial");

const registers = new Uint16Array(65536);
const vector = {
  getHoldingRegister: (address) => registers[address],
  getMultipleHoldingRegisters: (address, length) =>
    Array.from(registers.subarray(address, address + length)),
  setRegister: (address, value) => {
    registers[address] = value;
  },
  setRegisterArray: (address, values) => {
    registers.set(values, address);
  },
};

// unitID 255: answer every unit.
const server = new ModbusRTU.ServerTCP(vector, {
  host: "127.0.0.1",
  port: Number(process.argv[2]),
  unitID: 255,
});
server.on("serverError", (error) => {
  console.error(error.message);
  process.exit(1);
});
