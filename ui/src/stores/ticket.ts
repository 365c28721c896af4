// Drops late answers: only the newest request of a kind may apply its result.
export class RequestTicket {
  private latest = 0;
  next(): number {
    return ++this.latest;
  }
  isCurrent(ticket: number): boolean {
    return ticket === this.latest;
  }
}
