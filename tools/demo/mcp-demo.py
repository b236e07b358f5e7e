#!/usr/bin/env python3
"""A short MCP exchange with `quobel mcp -- APP`, as a client such as a model's would have it:
initialize, the tool list, and one affordances call. Usage: mcp-demo.py BUILD_DIR"""
import json
import os
import subprocess
import sys

build = sys.argv[1]
server = subprocess.Popen([f"{build}/bin/quobel", "mcp", "--", f"{build}/bin/quobel-sample-app"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


# Colours on a terminal only, and never with NO_COLOR set.
COLOUR = sys.stdout.isatty() and not os.environ.get("NO_COLOR")


def show(arrow, message, width=160):
    text = json.dumps(message, ensure_ascii=False)
    if len(text) > width:
        text = f"{text[:width]}… ({len(text.encode())} bytes)"
    print(f"\033[36m{arrow}\033[0m {text}" if COLOUR else f"{arrow} {text}")


def send(message):
    show(">", message)
    server.stdin.write(json.dumps(message) + "\n")
    server.stdin.flush()
    if "id" not in message:
        return None
    reply = json.loads(server.stdout.readline())
    show("<", reply)
    return reply


status = 0
try:
    send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
          "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "demo", "version": "1"}}})
    send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    tools = send({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})["result"]["tools"]
    for tool in tools:
        print(f"    {tool['name']:<12} {tool['description']}")
    result = send({"jsonrpc": "2.0", "id": 3, "method": "tools/call",
                   "params": {"name": "affordances", "arguments": {}}})["result"]
    reading = json.loads(result["content"][0]["text"])
    print("    labels read:", ", ".join(a.get("label", a["id"]) for a in reading["affordances"][:4]), "...")
    if result["isError"]:
        status = 1
except (BrokenPipeError, ValueError, KeyError, TypeError) as error:
    print(f"the MCP exchange failed: {error!r}", file=sys.stderr)
    status = 1
finally:
    server.stdin.close()  # the server ends the app it launched
    server.wait(timeout=30)
sys.exit(status)
