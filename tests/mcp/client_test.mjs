// End to end with the reference MCP client: it starts `quobel mcp -- the sample app` over stdio, lists
// the tools, checks their schemas against the shared case table with a standard JSON Schema validator in
// strict mode, reads the screen, checks refusals, cancels waiting calls and closes the input mid-call.
// ./run installs the client into the build tree.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const binDir = process.env.QB_BIN_DIR;
const clientDir = process.env.QB_MCP_CLIENT_DIR;
const sourceDir = process.env.QB_SOURCE_DIR;
const sdkPackage = path.join(clientDir, 'node_modules/@modelcontextprotocol/sdk/package.json');
if (!existsSync(sdkPackage)) {
  const why = `@modelcontextprotocol/sdk is not in ${clientDir}: ./run installs it with npm, which could not reach the registry`;
  if (process.env.CI) {
    console.error(`FAILED: ${why}; CI reaches npm, so the client test must run there`);
    process.exit(1);
  }
  console.log(`SKIPPED: the MCP client test, because ${why}`);
  process.exit(77);
}
const require = createRequire(sdkPackage);
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const ajvModule = require('ajv');
const Ajv = ajvModule.default ?? ajvModule;

const env = { ...process.env };
delete env.QUOBEL_AGENT_SOCKET;
// Under the sanitizers the preloaded agent comes before their runtime in the load order.
env.ASAN_OPTIONS = [env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':');

let client;
let transport;
let stderr = '';
let tools = [];

const text = (result, i = 0) => result.content[i].text;

before(async () => {
  transport = new StdioClientTransport({
    command: path.join(binDir, 'quobel'),
    args: ['mcp', '--', path.join(binDir, 'quobel-sample-app')],
    env,
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  client = new Client({ name: 'quobel-test', version: '1.0.0' });
  await client.connect(transport);
  tools = (await client.listTools()).tools;
});

after(async () => {
  await client?.close();
});

test('the server names itself and lists the built tools with schemas a validator takes', () => {
  assert.equal(client.getServerVersion().name, 'quobel');
  const names = tools.map((t) => t.name);
  for (const name of ['ping', 'screen', 'affordances', 'fixture', 'command']) assert.ok(names.includes(name), name);
  const ajv = new Ajv({ strict: true, allErrors: true });
  for (const t of tools) {
    assert.equal(t.inputSchema.type, 'object', t.name);
    assert.ok(t.description && !t.description.includes('\n'), t.name);
    ajv.compile(t.inputSchema);
  }
});

const cases = () => JSON.parse(readFileSync(path.join(sourceDir, 'tests/mcp/tool_cases.json'), 'utf8'));

test('every tool\'s schema, built or not, takes exactly the arguments its tool takes', () => {
  // The server's own checks meet the same table in test_mcp; here a standard validator reads the schemas.
  const dir = mkdtempSync(path.join(tmpdir(), 'qb-mcp-'));
  const out = path.join(dir, 'tools.json');
  try {
    const run = spawnSync(path.join(binDir, 'test_mcp'), ['--gtest_filter=McpToolsChild.WriteEveryTool'],
      { env: { ...env, QB_MCP_TOOLS_OUT: out }, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const every = JSON.parse(readFileSync(out, 'utf8'));
    const ajv = new Ajv({ strict: true, allErrors: true });
    const validators = new Map(every.map((t) => [t.name, ajv.compile(t.inputSchema)]));
    for (const c of cases()) {
      const validate = validators.get(c.tool);
      assert.ok(validate, `no tool ${c.tool}`);
      assert.equal(validate(c.args), 'line' in c, `${c.tool} ${JSON.stringify(c.args)}: ${JSON.stringify(validate.errors)}`);
    }
    // tools/list gives the built ones, with the same schemas.
    assert.deepEqual(tools.map((t) => t.name), every.filter((t) => t.built).map((t) => t.name));
    for (const t of tools) assert.deepEqual(t.inputSchema, every.find((e) => e.name === t.name).inputSchema);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the server refuses what a listed schema refuses, as a tool error before anything reaches the app', async () => {
  const listed = new Set(tools.map((t) => t.name));
  let checked = 0;
  for (const c of cases()) {
    if (!listed.has(c.tool) || !('reject' in c) || Array.isArray(c.args)) continue;
    const result = await client.callTool({ name: c.tool, arguments: c.args });
    assert.equal(result.isError, true, c.tool);
    assert.ok(text(result).includes(c.reject), `${c.tool} ${JSON.stringify(c.args)}: ${text(result)}`);
    ++checked;
  }
  assert.ok(checked >= 8, `only ${checked} cases for listed tools`);
});

test('affordances reads the sample app\'s contact list', async () => {
  const result = await client.callTool({ name: 'affordances', arguments: {} });
  assert.equal(result.isError, false, stderr);
  const reply = JSON.parse(text(result));
  assert.ok(reply.affordances.some((a) => (a.label ?? '').startsWith('Anna Berg')), text(result));
});

test('a refusal is a tool error with the agent\'s sentence, not a protocol error', async () => {
  const refused = await client.callTool({ name: 'fixture', arguments: { sub: 'patch', args: '/feed' } });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), 'patch needs a JSON object of field paths and values');
  assert.equal(JSON.parse(text(refused, 1)).error, text(refused));
  // A tool the server does not have is the protocol's error.
  await assert.rejects(client.callTool({ name: 'no-such-tool', arguments: {} }), /unknown tool/);
});

test('tap a contact, wait for its screen, and refused taps', async (t) => {
  const listed = (name) => tools.some((x) => x.name === name);
  if (!listed('tap') || !listed('waitroute') || !listed('settle')) {
    t.skip('tap, waitroute and settle are not all built into the agent yet');
    return;
  }
  const call = (name, args = {}) => client.callTool({ name, arguments: args });
  const list = JSON.parse(text(await call('affordances')));
  const anna = list.affordances.find((a) => (a.label ?? '').startsWith('Anna Berg'));
  const tapped = await call('tap', { id: anna.id });
  assert.equal(tapped.isError, false, text(tapped));
  const waited = await call('waitroute', { route: 'ContactDetail', timeout_ms: 5000 });
  assert.equal(waited.isError, false, text(waited));
  assert.equal((await call('settle')).isError, false);

  const unknown = await call('tap', { id: 'no such element' });
  assert.equal(unknown.isError, true);
  assert.match(text(unknown), /^no element matches 'no such element'/);
  // The detail screen's Edit button is disabled: refused, with the agent's sentence.
  const disabled = await call('tap', { id: 'detail.edit' });
  assert.equal(disabled.isError, true, text(disabled));
  assert.match(text(disabled), /disabled/);
  assert.equal(JSON.parse(text(disabled, 1)).ok, false);
});

// Polls check (true when done) until it holds or seconds pass; its last value.
const waitUntil = async (check, seconds) => {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const done = await check();
    if (done || Date.now() > deadline) return done;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};

test('calls run at once, 32 at most, and a cancelled call ends its wait in the agent', async () => {
  const late = [];  // responses to requests the client no longer knows: a cancelled call that was answered
  client.onerror = (error) => { if (/unknown message ID/.test(String(error))) late.push(String(error)); };
  const key = JSON.parse(text(await client.callTool({ name: 'screen', arguments: {} }))).key;
  const here = key.split(/\s/)[0];
  // The agent caps a route wait at 60 s; the client's own limit is set past it.
  const controllers = Array.from({ length: 32 }, () => new AbortController());
  const wait = (c) => client.callTool({ name: 'waitroute', arguments: { route: 'NoSuchScreen', timeout_ms: 600000 } },
    undefined, { signal: c.signal, timeout: 120000 });
  const waits = [wait(controllers[0])];
  const t0 = Date.now();
  const read = await client.callTool({ name: 'screen', arguments: {} });
  assert.equal(read.isError, false, text(read));
  await client.ping();
  assert.ok(Date.now() - t0 < 5000, `a reading and a ping took ${Date.now() - t0} ms beside a waiting call`);

  for (const c of controllers.slice(1)) waits.push(wait(c));
  await assert.rejects(client.callTool({ name: 'screen', arguments: {} }), /server busy: 32 tool calls are in flight/);

  for (const c of controllers) c.abort();
  const ended = await Promise.allSettled(waits);
  assert.ok(ended.every((e) => e.status === 'rejected' && /abort/i.test(e.reason.message)),
    ended.map((e) => e.reason?.message ?? 'answered').join('; '));
  const t1 = Date.now();
  await client.ping();
  assert.ok(Date.now() - t1 < 5000, `the ping after the cancel took ${Date.now() - t1} ms`);
  // The agent holds 32 waits at most: a wait for the screen shown is taken, and answered, only once the
  // cancelled ones have ended there (else in 60 s).
  let last;
  const taken = await waitUntil(async () => {
    try {
      last = await client.callTool({ name: 'waitroute', arguments: { route: here, timeout_ms: 1000 } });
    } catch (error) {
      last = error;  // this server's bound, until the cancelled calls have let go of their places
      return false;
    }
    return last.isError === false;
  }, 10);
  assert.ok(taken, JSON.stringify(last?.content ?? String(last)));
  assert.deepEqual(late, []);
});

test('the input closed mid-call ends the server and its app at once', async () => {
  const server = spawn(path.join(binDir, 'quobel'), ['mcp', '--', path.join(binDir, 'quobel-sample-app')],
    { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => server.once('exit', (code) => resolve(code)));
  const answers = new Map();
  createInterface({ input: server.stdout }).on('line', (line) => {
    const m = JSON.parse(line);
    answers.set(m.id, m);
  });
  const send = (id, name, args) =>
    server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } })}\n`);
  try {
    send(1, 'ping', {});
    assert.ok(await waitUntil(() => answers.has(1), 20), 'no answer to ping');
    const app = JSON.parse(answers.get(1).result.content[0].text).pid;
    send(2, 'waitroute', { route: 'NoSuchScreen', timeout_ms: 60000 });
    send(3, 'screen', {});  // answered while 2 waits
    assert.ok(await waitUntil(() => answers.has(3), 10), 'no answer to screen');
    const t0 = Date.now();
    server.stdin.end();
    assert.equal(await exited, 0);
    const took = Date.now() - t0;
    assert.ok(took < 5000, `the server took ${took} ms to end after its input closed`);
    assert.ok(!answers.has(2), JSON.stringify(answers.get(2)));
    assert.throws(() => process.kill(app, 0), { code: 'ESRCH' }, `the app ${app} outlived the server`);
  } finally {
    server.kill('SIGKILL');
  }
});
