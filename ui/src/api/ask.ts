// The assistant's commands: a question and a feedback note, carried to the question service.
import { callCommand } from './call';

// The reply's status is the service's HTTP status; -1 when no service is set up, 0 when it could not be reached.
export type { AskReply } from './wire.generated';

export const askMoxel = (installId: string, body: string) => callCommand('ask_moxel', { installId, body });
export const askFeedback = (installId: string, body: string) => callCommand('ask_feedback', { installId, body });
export const pickVideoCount = () => callCommand('pick_video_count');
