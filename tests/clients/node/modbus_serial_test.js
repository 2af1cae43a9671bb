// npm's modbus-serial client against `mbhost serve`: every table at its
// largest quantities, addresses 0 and 65535, several units, unserved
// function codes followed by normal requests on the same connection, report
// server ID, and two clients polling overlapping ranges at once.
//
// Usage: node modbus_serial_test.js MBHOST MODULE
// (with NODE_PATH naming the node_modules that holds modbus-serial)

"use strict";
const assert = require("assert");
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const ModbusRTU = require("modbus-serial");

const ILLEGAL_FUNCTION = 1;
const ILLEGAL_DATA_ADDRESS = 2;
const GATEWAY_TARGET_FAILED = 0x0b;

// Input registers and discrete inputs come from the preload file.
function preloadFile() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "mbs-")), "p.scn");
  const low = Array.from({ length: 125 }, (_, i) => 1000 + i).join(" ");
  const high = Array.from({ length: 125 }, (_, i) => 2000 + i).join(" ");
  const inputs = Array.from({ length: 2000 }, (_, i) => (i % 3 === 0 ? 1 : 0)).join(" ");
  fs.writeFileSync(file, [
    `write fc 4 unit 1 address 0 words ${low}`,
    `write fc 4 unit 1 address 65411 words ${high}`,
    `write fc 2 unit 1 address 0 words ${inputs}`,
    `write fc 2 unit 1 address 65535 words 1`,
    "",
  ].join("\n"));
  return file;
}

// A Windows build runs under the command MBHOST_LAUNCHER (its words
// separated by ";") and stops on MBHOST_STOP_SIGNAL, which the emulator
// turns into the console's Ctrl-C.
const launcher = (process.env.MBHOST_LAUNCHER || "").split(";").filter(Boolean);
const stopSignal = "SIG" + (process.env.MBHOST_STOP_SIGNAL || "TERM");

function startServer(mbhost, module) {
  return new Promise((resolve, reject) => {
    const [program, ...args] = [...launcher, mbhost];
    const server = spawn(program, [...args, "--module", module, "serve",
      "--port", "0", "--preload", preloadFile()],
      { stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    server.stderr.on("data", (chunk) => {
      log += chunk;
      const match = log.match(/ listening on 127\.0\.0\.1:(\d+)\r?\n/);
      if (match && !server.port) {
        server.port = Number(match[1]);
        resolve(server);
      }
    });
    server.on("exit", (code) => reject(new Error(`server ended: ${code}\n${log}`)));
    server.log = () => log;
  });
}

async function connect(port, unit) {
  const client = new ModbusRTU();
  await client.connectTCP("127.0.0.1", { port });
  client.setID(unit);
  client.setTimeout(3000);
  return client;
}

async function exceptionOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error.modbusCode;
  }
  throw new Error("expected an exception reply");
}

async function everyTable(port) {
  const client = await connect(port, 1);
  const registers = Array.from({ length: 123 }, (_, i) => (i * 517) & 0xffff);
  await client.writeRegisters(0, registers);
  await client.writeRegister(65535, 0xbeef);
  assert.deepStrictEqual((await client.readHoldingRegisters(0, 125)).data,
    [...registers, 0, 0]);
  assert.deepStrictEqual((await client.readHoldingRegisters(65535, 1)).data, [0xbeef]);

  const coils = Array.from({ length: 1968 }, (_, i) => i % 5 === 1);
  await client.writeCoils(0, coils);
  await client.writeCoil(65535, true);
  const readCoils = (await client.readCoils(0, 2000)).data.slice(0, 2000);
  assert.deepStrictEqual(readCoils, [...coils, ...Array(32).fill(false)]);
  assert.strictEqual((await client.readCoils(65535, 1)).data[0], true);

  assert.deepStrictEqual((await client.readInputRegisters(0, 125)).data,
    Array.from({ length: 125 }, (_, i) => 1000 + i));
  assert.deepStrictEqual((await client.readInputRegisters(65411, 125)).data,
    Array.from({ length: 125 }, (_, i) => 2000 + i));
  const inputs = (await client.readDiscreteInputs(0, 2000)).data.slice(0, 2000);
  assert.deepStrictEqual(inputs, Array.from({ length: 2000 }, (_, i) => i % 3 === 0));
  assert.strictEqual((await client.readDiscreteInputs(65535, 1)).data[0], true);

  assert.strictEqual(await exceptionOf(client.readHoldingRegisters(65535, 2)),
    ILLEGAL_DATA_ADDRESS);
  client.close(() => {});
}

async function severalUnits(port) {
  const units = [0, 2, 255];
  const clients = await Promise.all(units.map((unit) => connect(port, unit)));
  await Promise.all(clients.map((c, i) => c.writeRegisters(0, [units[i], 7])));
  for (let i = 0; i < units.length; ++i) {
    assert.deepStrictEqual((await clients[i].readHoldingRegisters(0, 2)).data, [units[i], 7]);
  }
  // Unit 3 was never written.
  clients[0].setID(3);
  assert.strictEqual(await exceptionOf(clients[0].readHoldingRegisters(0, 1)),
    GATEWAY_TARGET_FAILED);
  clients.forEach((c) => c.close(() => {}));
}

async function unservedThenNormal(port) {
  const client = await connect(port, 1);
  const unserved = [
    () => client.customFunction(0x2b, [0x0d, 0, 0]),      // 43/13 (CANopen)
    () => client.customFunction(8, [0, 0, 0xa5, 0x37]),   // diagnostics
    () => client.readFileRecords(4, 1),                    // 20
    () => client.customFunction(65, [1, 2, 3]),
    () => client.customFunction(7, []),                    // exception status
  ];
  for (const request of unserved) {
    assert.strictEqual(await exceptionOf(request()), ILLEGAL_FUNCTION);
    assert.deepStrictEqual((await client.readHoldingRegisters(65535, 1)).data, [0xbeef]);
  }
  client.close(() => {});
}

// FC 17 as modbus-serial takes it apart: a one-byte server ID (the unit),
// the run indicator, then the additional data, which holds the device name.
// Its promise settles only when given two arguments, which the request
// does not use.
async function reportServerId(port) {
  for (const unit of [1, 0, 255]) {
    const client = await connect(port, unit);
    const reply = await client.reportServerID(unit, 0);
    assert.strictEqual(reply.serverId, unit, `server ID of unit ${unit}`);
    assert.strictEqual(reply.running, true, `run indicator of unit ${unit}`);
    assert.ok(reply.additionalData.includes("MODBUS SERVER"),
      `additional data of unit ${unit}: ${reply.additionalData.toString("hex")}`);
    client.close(() => {});
  }
}

// Two clients poll overlapping ranges of one unit while one of them
// writes; every read must show the words written last.
async function overlappingPolls(port) {
  const writer = await connect(port, 4);
  const reader = await connect(port, 4);
  await writer.writeRegisters(0, Array(100).fill(0));
  const rounds = 200;
  const poll = async (client, start, count) => {
    for (let i = 0; i < rounds; ++i) {
      const words = (await client.readHoldingRegisters(start, count)).data;
      assert.ok(words.every((w) => w === words[0]), `torn read ${words}`);
    }
  };
  const write = async () => {
    for (let i = 0; i < rounds; ++i) {
      await writer.writeRegisters(0, Array(100).fill(i));
    }
  };
  await Promise.all([poll(reader, 10, 50), poll(reader, 30, 70), write(),
    poll(writer, 0, 100)]);
  assert.deepStrictEqual((await reader.readHoldingRegisters(0, 100)).data,
    Array(100).fill(rounds - 1));
  writer.close(() => {});
  reader.close(() => {});
}

async function main() {
  const [mbhost, module] = process.argv.slice(2);
  const server = await startServer(mbhost, module);
  try {
    await everyTable(server.port);
    await severalUnits(server.port);
    await unservedThenNormal(server.port);
    await reportServerId(server.port);
    await overlappingPolls(server.port);
  } catch (error) {
    server.kill("SIGKILL");
    console.error(server.log());
    throw error;
  }
  server.removeAllListeners("exit");
  const status = await new Promise((resolve) => {
    server.on("exit", (code) => resolve(code));
    server.kill(stopSignal);
  });
  assert.strictEqual(status, 0, `status after ${stopSignal}`);
  console.log("modbus-serial test passed");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
