// The page's side of the machine worker (machine-worker.js): one worker for each run, ended at
// once by Stop. Whatever the program wrote reaches the page as it writes it, so that nothing
// written before a Stop is lost.
const STOP_MS = 100;

export class Machine {
  // `on` receives the worker's messages: output(bytes), screen(mode, bytes), waiting(),
  // paused(state), ended(outcome), failed(message).
  constructor(url, on) {
    this.url = url;
    this.on = on;
    this.worker = null;
  }

  get alive() {
    return this.worker !== null;
  }

  // Starts the program; resolves to the state at its first instruction, or rejects with why it
  // cannot run (korven-run's message).
  load(image, input, map = "") {
    this.stop();
    const worker = new Worker(this.url, { type: "module" });
    this.worker = worker;
    return new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (worker !== this.worker) return;
        switch (data.type) {
        case "loaded":
          resolve(data.state);
          break;
        case "refused":
          this.stop();
          reject(new Error(data.message));
          break;
        case "output":
          this.on.output(data.bytes);
          break;
        case "screen":
          this.on.screen(data.mode, data.bytes);
          break;
        case "waiting":
          this.on.waiting();
          break;
        case "paused":
          this.on.paused(data.state);
          break;
        case "ended":
          this.stop();
          this.on.ended(data);
          break;
        case "stopped":
          this.stop();
          break;
        case "failed":
          this.stop();
          this.on.failed(data.message);
          reject(new Error(data.message));
          break;
        }
      };
      // A worker that cannot even start (its script is missing, its module fails) says so here.
      worker.onerror = (e) => {
        e.preventDefault();
        if (worker !== this.worker) return;
        this.stop();
        const message = e.message || "the machine could not start";
        this.on.failed(message);
        reject(new Error(message));
      };
      worker.postMessage({ type: "load", image, input, map });
    });
  }

  send(message) {
    this.worker?.postMessage(message);
  }

  go(how, target = -1) {
    this.send({ type: "go", how, target });
  }

  // Ends the worker at once, whatever it is doing.
  stop() {
    if (!this.worker) return;
    this.worker.terminate();
    this.worker = null;
  }

  // Stop: the worker sends what the program wrote since its last slice and is ended then; one
  // that does not answer within STOP_MS (a slice that takes long) is ended all the same. The page
  // is done with the run at once either way.
  halt() {
    const worker = this.worker;
    if (!worker) return;
    this.worker = null;
    const end = () => worker.terminate();
    const timer = setTimeout(end, STOP_MS);
    worker.onmessage = ({ data }) => {
      if (data.type === "output") this.on.output(data.bytes);
      if (data.type === "stopped") {
        clearTimeout(timer);
        end();
        this.on.output(new Uint8Array());
      }
    };
    worker.postMessage({ type: "stop" });
  }
}
