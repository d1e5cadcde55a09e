// The page's side of the assembler worker: one assembly at a time, the newest source wins, and a
// run that does not answer in time (or that fails) costs only a new worker.
const TIME_LIMIT_MS = 10000;

export class Assembler {
  constructor(url) {
    this.url = url;
    this.next = 1;
    this.start();
  }

  start() {
    this.worker = new Worker(this.url, { type: "module" });
    this.waiting = new Map();
    this.worker.onmessage = ({ data }) => {
      const job = this.waiting.get(data.id);
      if (!job) return;
      this.waiting.delete(data.id);
      clearTimeout(job.timer);
      if (data.failure) {
        this.restart(job.reject, new Error(data.failure));
      } else {
        job.resolve(data.result);
      }
    };
  }

  // Ends the worker (its memory may be spent) and fails every job still waiting.
  restart(reject, error) {
    this.worker.terminate();
    const waiting = this.waiting;
    this.start();
    reject(error);
    for (const job of waiting.values()) {
      clearTimeout(job.timer);
      job.reject(error);
    }
  }

  assemble(name, source) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        this.restart(reject, new Error(`the assembler did not finish within ${TIME_LIMIT_MS / 1000} s`));
      }, TIME_LIMIT_MS);
      this.waiting.set(id, { resolve, reject, timer });
      this.worker.postMessage({ id, name, source });
    });
  }
}
