"""What the client scripts share: check(), skip() and `mbhost serve` in a
subprocess (serve_test), Modbus TCP frames over plain sockets (modbus_raw),
serial-line frames as bytes (serial_raw), the requests that every pymodbus
script makes (pymodbus_suite), calls on the console (console_calls), the
certificates of the TLS tests (tls_certificates) and two joined serial
lines, under Wine as COM ports (serial_pair). A package of its own, so
that a script in tests/clients/ imports it as support.NAME and no module
of the same name elsewhere on the path comes first."""
