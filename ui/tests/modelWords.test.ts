import { describe, expect, it } from 'vitest';
import type { AnalysisStatus } from '../src/api/records';
import { featureStates, modelProblemText, waitingForModels, type ModelTextPlace } from '../src/format/modelWords';
import { rowOf, type Task } from '../src/shell/processing';

const status = (models: string, error: string | null = null, done = 0, total = 0): AnalysisStatus => ({
  models, model_done: done, model_total: total, done: 0, total: 0, paused: false, error, unlisted: 0,
});

describe('the words about the models', () => {
  it('turn each loader failure into what is missing and what to do', () => {
    const cases: Array<[string, RegExp]> = [
      ['download failed: Could not resolve host: huggingface.co', /^Moxel could not download the search model \(Could not resolve host: huggingface\.co\)\. Connect this computer to the internet, or put its files in place by hand \(Settings › Picture analysis says which files and where\)/],
      ['checksum mismatch for vision.onnx', /^The search model file vision\.onnx is damaged or of another version\./],
      ['cannot write /data/models/clip-b32-q8-1/vision.onnx.part: No space left on device', /^Moxel could not save the search model \(cannot write .*\)\. Make room on the disk/],
      ['the model would not load', /^The search model could not be loaded \(the model would not load\)\. Press Try again in Settings › Picture analysis/],
    ];
    for (const [raw, words] of cases) {
      expect(modelProblemText('search', raw)).toMatch(words);
      expect(modelProblemText('search', raw)).not.toMatch(/^download failed/);
    }
  });

  it('name the retry button of the place they are read in', () => {
    const raw = 'download failed: Could not resolve host: example.org';
    const cases: Array<[ModelTextPlace | undefined, string, RegExp]> = [
      ['panel', raw, /\(Settings › Picture analysis says which files and where\), then press Retry\.$/],
      ['settings', raw, /\(the list below says which files and where\), then press Try again\.$/],
      ['elsewhere', raw, /\(Settings › Picture analysis says which files and where\), then press Try again there\.$/],
      [undefined, 'cannot write x: No space left on device', /Moxel's data folder, then press Try again in Settings › Picture analysis\.$/],
      ['panel', 'cannot write x: No space left on device', /Moxel's data folder, then press Retry\.$/],
      ['panel', 'the model would not load', /\. Press Retry; if it fails again, put its files in place by hand \(Settings › Picture analysis says which files and where\)\.$/],
      ['settings', 'the model would not load', /\. Press Try again; if it fails again, put its files in place by hand \(the list below says which files and where\)\.$/],
    ];
    for (const [place, error, words] of cases) {
      const text = modelProblemText('faces', error, place);
      expect(text).toMatch(words);
      // One button is named, and only the one that is there.
      expect(text.match(/press (Retry|Try again)/gi)).toHaveLength(1);
    }
  });

  it('say what the analysis waits for, for the features that are on, leaving a failure to the panel', () => {
    const failed = status('error', 'download failed: Could not resolve host: example.org');
    expect(waitingForModels({ tags: true, faces: true }, status('ready'), status('ready'))).toBeNull();
    expect(waitingForModels({ tags: false, faces: false }, failed, failed)).toBeNull();
    expect(waitingForModels({ tags: true, faces: false }, status('downloading', null, 25, 100), failed)).toEqual({
      text: 'Waiting for the search model: downloading, 25% done.',
      failed: false,
      waiting: ['search'],
    });
    expect(waitingForModels({ tags: false, faces: true }, failed, status('missing'))).toEqual({
      text: 'Waiting for the face models, which are not on this computer yet.',
      failed: false,
      waiting: ['faces'],
    });
    expect(waitingForModels({ tags: true, faces: true }, failed, status('ready'))).toEqual({ text: null, failed: true, waiting: ['search'] });
    expect(waitingForModels({ tags: true, faces: true }, failed, status('downloading', null, 1, 2))).toEqual({
      text: 'Waiting for the face models: downloading, 50% done.',
      failed: true,
      waiting: ['search', 'faces'],
    });
  });

  it('tell each feature as running, turned off or waiting for its models', () => {
    const wait = waitingForModels({ tags: true, faces: false }, status('missing'), status('missing'));
    expect(featureStates({ tags: true, faces: false }, wait)).toEqual({ tags: 'waits', faces: 'off' });
    expect(featureStates({ tags: true, faces: true }, null)).toEqual({ tags: 'runs', faces: 'runs' });
    const faces = waitingForModels({ tags: true, faces: true }, status('ready'), status('error', 'cannot write'));
    expect(featureStates({ tags: true, faces: true }, faces)).toEqual({ tags: 'runs', faces: 'waits' });
  });

  it('replace the raw text in the Processing dialog', () => {
    const task = { kind: 'face_models', state: 'error', done: 0, total: null, note: 'download failed: Could not resolve host: github.com' } as unknown as Task;
    expect(rowOf(task).explanation).toMatch(/^Problem: Moxel could not download the face models \(Could not resolve host: github\.com\).*then press Retry\.$/);
    const other = { kind: 'export', state: 'error', done: 0, total: null, note: 'disk full' } as unknown as Task;
    expect(rowOf(other).explanation).toBe('Problem: disk full');
  });
});
